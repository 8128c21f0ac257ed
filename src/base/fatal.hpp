// Fatal errors: a condition that cannot happen in a correct program (a failed
// thread start or join, an impossible index) stops the program. The fatal-error
// hook installed at start (std::terminate's handler) reports it first.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>

namespace nmb {

// Where a fatal error was raised and what it says.
struct FatalErrorInfo {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::optional<std::string> message;
};

// Records the error for this thread and calls std::terminate().
[[noreturn]] void FatalError(std::string message, std::source_location where = std::source_location::current());

// The error FatalError recorded on the calling thread, if any (taken once).
std::optional<FatalErrorInfo> TakeFatalError();

}  // namespace nmb
