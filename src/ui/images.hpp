// The pictures the screens and dialogs draw, by name and pixel size. The small
// line pictures of the window's buttons are shapes instead (ui/glyphs.hpp).
#pragma once

#include "ui/frame.hpp"

namespace nmb::images {

extern const ImageAsset installer_bg;                // JPEG 1320 x 712, hero background
extern const ImageAsset installer_upgrade_image_bg;  // JPEG 1320 x 880, CannotInstall hero
extern const ImageAsset installer_logo;              // 118 x 106, product mark
extern const ImageAsset logo_text;                   // 196 x 79, word mark
extern const ImageAsset folder;                      // 33 x 32
extern const ImageAsset info_icon;                   // 33 x 32
extern const ImageAsset error_icon_72;               // 144 x 145
extern const ImageAsset link;                        // 33 x 32
extern const ImageAsset exit_close, exit_close_hover, exit_close_click;  // 40 x 40

// An image button's pictures: normal, hovered, pressed.
struct Triplet {
    const ImageAsset* normal;
    const ImageAsset* hover;
    const ImageAsset* click;
};

inline constexpr Triplet kExitClose{&exit_close, &exit_close_hover, &exit_close_click};

// Every asset, for lookups by name.
std::span<const ImageAsset* const> All();
const ImageAsset* Find(std::string_view name);

}  // namespace nmb::images
