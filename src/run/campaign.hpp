// The campaign key carried in the installer's own file name after "native_".
#pragma once

#include <string>
#include <string_view>

namespace nmb {

// The key of a file name (possibly empty).
std::string CampaignKeyFromName(std::string_view file_name);

}  // namespace nmb
