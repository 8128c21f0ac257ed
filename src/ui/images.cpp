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
const ImageAsset backicon{"backicon", bytes::backicon, 20, 20};
const ImageAsset error_icon_72{"error_icon_72", bytes::error_icon_72, 144, 145};
const ImageAsset link{"link", bytes::link, 33, 32};
const ImageAsset installer_minimize{"installer_minimize", bytes::installer_minimize, 32, 32};
const ImageAsset installer_minimize_hover{"installer_minimize_hover", bytes::installer_minimize_hover, 32, 32};
const ImageAsset installer_minimize_click{"installer_minimize_click", bytes::installer_minimize_click, 32, 32};
const ImageAsset close_red{"close_red", bytes::close_red, 30, 30};
const ImageAsset close_red_hover{"close_red_hover", bytes::close_red_hover, 30, 30};
const ImageAsset close_red_click{"close_red_click", bytes::close_red_click, 30, 30};
const ImageAsset change{"change", bytes::change, 34, 32};
const ImageAsset change_hover{"change_hover", bytes::change_hover, 34, 32};
const ImageAsset change_click{"change_click", bytes::change_click, 34, 32};
const ImageAsset setpath{"setpath", bytes::setpath, 30, 30};
const ImageAsset setpath_hover{"setpath_hover", bytes::setpath_hover, 30, 30};
const ImageAsset setpath_click{"setpath_click", bytes::setpath_click, 30, 30};
const ImageAsset custom{"custom", bytes::custom, 30, 30};
const ImageAsset custom_hover{"custom_hover", bytes::custom_hover, 30, 30};
const ImageAsset custom_click{"custom_click", bytes::custom_click, 30, 30};
const ImageAsset exit_close{"exit_close", bytes::exit_close, 40, 40};
const ImageAsset exit_close_hover{"exit_close_hover", bytes::exit_close_hover, 40, 40};
const ImageAsset exit_close_click{"exit_close_click", bytes::exit_close_click, 40, 40};

namespace {
const std::array<const ImageAsset*, 27> kAll = {
    &installer_bg, &installer_upgrade_image_bg, &installer_logo, &logo_text, &folder, &info_icon, &backicon,
    &error_icon_72, &link, &installer_minimize, &installer_minimize_hover, &installer_minimize_click,
    &close_red, &close_red_hover, &close_red_click, &change, &change_hover, &change_click, &setpath,
    &setpath_hover, &setpath_click, &custom, &custom_hover, &custom_click, &exit_close, &exit_close_hover,
    &exit_close_click};
}  // namespace

std::span<const ImageAsset* const> All() { return kAll; }

const ImageAsset* Find(std::string_view name) {
    for (const ImageAsset* asset : kAll) {
        if (asset->name == name) return asset;
    }
    return nullptr;
}

}  // namespace nmb::images
