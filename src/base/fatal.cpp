/*
 * Hands an error to the terminate handler through a thread-local slot, which works because
 * std::terminate runs the handler on the very thread that called it.
 */
#include "base/fatal.hpp"

#include <exception>
#include <utility>

namespace nmb {

namespace {
thread_local std::optional<FatalErrorInfo> pending_fatal;
}

void FatalError(std::string message, std::source_location where) {
    pending_fatal = FatalErrorInfo{where.file_name(), static_cast<std::uint32_t>(where.line()),
                                   static_cast<std::uint32_t>(where.column()), std::move(message)};
    std::terminate();
}

std::optional<FatalErrorInfo> TakeFatalError() { return std::exchange(pending_fatal, std::nullopt); }

}  // namespace nmb
