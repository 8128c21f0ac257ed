/*
 * Defines the picture assets as constants, each pairing its encoded bytes with a name and pixel
 * size, and lists their addresses in one table that All hands out whole and Find searches by name.
 */
#include "ui/images.hpp"

#include <array>

#include "build/image_bytes.inc"

namespace nmb::images {

// The encoded bytes come from resources/images/ (rendered by tools/art/render_assets.py).
const ImageAsset installer_bg{"installer_bg", bytes::installer_bg, 1320, 712};
const ImageAsset installer_upgrade_image_bg{"installer_upgrade_image_bg", bytes::installer_upgrade_image_bg, 1320, 880};
const ImageAsset installer_logo{"installer_logo", bytes::installer_logo, 118, 106};
const ImageAsset logo_text{"logo_text", bytes::logo_text, 196, 79};
const ImageAsset folder{"folder", bytes::folder, 33, 32};
const ImageAsset info_icon{"info_icon", bytes::info_icon, 33, 32};
const ImageAsset error_icon_72{"error_icon_72", bytes::error_icon_72, 144, 145};
const ImageAsset link{"link", bytes::link, 33, 32};
const ImageAsset exit_close{"exit_close", bytes::exit_close, 40, 40};
const ImageAsset exit_close_hover{"exit_close_hover", bytes::exit_close_hover, 40, 40};
const ImageAsset exit_close_click{"exit_close_click", bytes::exit_close_click, 40, 40};

namespace {
// A new asset needs an entry here as well as its definition, and the array size has to grow with
// it. A size larger than the list would leave null pointers at the end, which Find would
// dereference.
const std::array<const ImageAsset*, 11> kAll = {
    &installer_bg, &installer_upgrade_image_bg, &installer_logo, &logo_text, &folder, &info_icon,
    &error_icon_72, &link, &exit_close, &exit_close_hover, &exit_close_click};
}  // namespace

std::span<const ImageAsset* const> All() { return kAll; }

// Compares whole names in table order, case included; an unknown name gives null, so callers check
// before use.
const ImageAsset* Find(std::string_view name) {
    for (const ImageAsset* asset : kAll) {
        if (asset->name == name) return asset;
    }
    return nullptr;
}

}  // namespace nmb::images
