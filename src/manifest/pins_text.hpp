// The build pins text compiled into the program (generated at build time).
#pragma once

#include <string_view>

namespace nmb {

std::string_view CompiledPinsText();

}  // namespace nmb
