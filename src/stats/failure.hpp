// The text and event of a fatal error report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stats/events.hpp"

namespace nmb {

// "panicked at {file}:{line}:{column}", then ":\n{message}" when there is one.
std::string PanicText(std::string_view file, std::uint32_t line, std::uint32_t column,
                      const std::optional<std::string>& message);

// mi_failed, UnhandledException, the panic text, with the run log.
StatEvent UnhandledFailureStat(std::string_view panic_text);

}  // namespace nmb
