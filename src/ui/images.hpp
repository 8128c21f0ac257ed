// The pictures the screens and dialogs draw, by name and pixel size.
#pragma once

#include "ui/frame.hpp"

namespace nmb::images {

extern const ImageAsset installer_bg;                // JPEG 1320 x 712, hero background
extern const ImageAsset installer_upgrade_image_bg;  // JPEG 1320 x 880, CannotInstall hero
extern const ImageAsset installer_logo;              // 118 x 106, product mark
extern const ImageAsset logo_text;                   // 196 x 79, word mark
extern const ImageAsset folder;                      // 33 x 32
extern const ImageAsset info_icon;                   // 33 x 32
extern const ImageAsset backicon;                    // 7 x 14
extern const ImageAsset error_icon_72;               // 144 x 145
extern const ImageAsset link;                        // 33 x 32
extern const ImageAsset installer_minimize, installer_minimize_hover, installer_minimize_click;  // 16 x 16
extern const ImageAsset close_red, close_red_hover, close_red_click;                            // 14 x 14
extern const ImageAsset change, change_hover, change_click;                                     // 25 x 24
extern const ImageAsset setpath, setpath_hover, setpath_click;                                  // 18 x 14
extern const ImageAsset custom, custom_hover, custom_click;                                     // 14 x 14
extern const ImageAsset exit_close, exit_close_hover, exit_close_click;                         // 40 x 40

// An image button's pictures: normal, hovered, pressed.
struct Triplet {
    const ImageAsset* normal;
    const ImageAsset* hover;
    const ImageAsset* click;
};

inline constexpr Triplet kMinimize{&installer_minimize, &installer_minimize_hover, &installer_minimize_click};
inline constexpr Triplet kClose{&close_red, &close_red_hover, &close_red_click};
inline constexpr Triplet kChange{&change, &change_hover, &change_click};
inline constexpr Triplet kSetPath{&setpath, &setpath_hover, &setpath_click};
inline constexpr Triplet kCustom{&custom, &custom_hover, &custom_click};
inline constexpr Triplet kExitClose{&exit_close, &exit_close_hover, &exit_close_click};

// Every asset, for lookups by name.
std::span<const ImageAsset* const> All();
const ImageAsset* Find(std::string_view name);

}  // namespace nmb::images
