// The message table: every text the user sees, 115 messages in the 17 display
// languages, and the composite texts built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nmb {

// Messages added after the first 112 go at the end, so no index moves.
inline constexpr std::size_t kMessageOneMinuteLeft = 112;        // the detail line with one minute left
inline constexpr std::size_t kMessageCalculatingTimeLeft = 113;  // the detail line before a rate is known
inline constexpr std::size_t kMessageRetrying = 114;             // the title while the server answers errors
inline constexpr std::size_t kMessageCount = 115;

// Message `index` (0-114) in the current display language; a cell that is not
// translated falls back to English. The text lives as long as the program. An index
// outside the table stops the program.
std::string_view LocalizedText(std::size_t index);

// The cell itself, without the English fallback (empty when the language shares the
// English text). Language is a column of kLanguageTags.
std::string_view MessageCell(std::size_t index, std::size_t language);

// The name shown for an Android image: the known code names get their release
// label, any other name is shown as it is.
std::string ImageLabel(std::string_view image_name);

// Message `index` with every "%1" and then every "{label}" replaced by the image label.
std::string ImageLabelText(std::size_t index, std::string_view image_name);

// The body of an error popup: the two lines, and with a code an empty line and
// "Error code: <code>" (in the display language).
std::string ErrorDetailText(std::string_view first_line, std::string_view second_line,
                            std::optional<std::int64_t> error_code);

// "<number> MB".
std::string MegabytesText(std::uint64_t megabytes);

// Replaces every occurrence of `marker` in `text` by `value`, left to right; the
// inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view value);

}  // namespace nmb
