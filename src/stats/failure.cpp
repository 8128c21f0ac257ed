/*
 * Formats a fatal error's position and message, and wraps such text as the comment of a failure
 * event.
 */
#include "stats/failure.hpp"

#include "base/format.hpp"

namespace nmb {

std::string PanicText(std::string_view file, std::uint32_t line, std::uint32_t column,
                      const std::optional<std::string>& message) {
    std::string text = Format("panicked at {}:{}:{}", file, line, column);
    // A message that is present but empty still adds the colon and line break.
    if (message) {
        text += ":\n";
        text += *message;
    }
    return text;
}

StatEvent UnhandledFailureStat(std::string_view panic_text) {
    return FailureStat("mi_failed", "UnhandledException", panic_text, "");
}

}  // namespace nmb
