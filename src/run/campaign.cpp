/*
 * Cuts the campaign key out of a file name, giving an empty string when the marker is absent.
 */
#include "run/campaign.hpp"

#include "base/text.hpp"

namespace nmb {

std::string CampaignKeyFromName(std::string_view file_name) {
    constexpr std::string_view kMarker = "native_";
    std::size_t at = file_name.find(kMarker);
    if (at == std::string_view::npos) return {};
    std::string_view key = file_name.substr(at + kMarker.size());
    if (EndsWithIgnoreAsciiCase(key, ".exe")) key.remove_suffix(4);
    // "name_native_KEY (1).exe" and "name_native_KEY_copy.exe" still carry KEY.
    key = key.substr(0, key.find(' '));
    // Without an underscore find returns npos, and substr then keeps the whole key.
    key = key.substr(0, key.find('_'));
    return std::string(key);
}

}  // namespace nmb
