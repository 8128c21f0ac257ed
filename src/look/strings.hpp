// The message table: every text the user sees, 115 messages in the 17 display
// languages, and the composite texts built from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "look/text.hpp"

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

// A value put into a message (a size, a drive, an error code, a version, a path)
// as it must be inserted: in a right-to-left language between the isolate marks
// U+2066 and U+2069 (with a left-to-right mark inside each), so that it keeps its own
// left-to-right order; otherwise as it is.
std::string Isolated(std::string_view value);

// Replaces every `marker` in `text` by the isolated `value`.
std::string InsertValue(std::string_view text, std::string_view marker, std::string_view value);

// The unit the current language writes after an amount of megabytes ("MB", "Mo",
// "МБ", ...): the one of its download detail text (message 17), so every screen
// uses the same.
std::string_view MegabyteUnit();

// The amount with the locale's grouping and the language's unit, joined by a
// no-break space: "931,322 MB", "931 322 Mo".
std::string MegabytesText(std::uint64_t megabytes, const NumberFormat& format);

// What takes the place of {mins} in the download detail text: the number, and in
// Arabic, whose text leaves the counted noun to this, the number with the noun in
// the form it needs (one, two, three to ten, eleven and more).
std::string MinutesText(std::uint64_t minutes);

// A download detail text (message `index`: 17, or one of its forms for one minute
// and for a time still being worked out) with the downloaded and total megabytes
// and the minutes left filled in.
std::string DownloadDetailText(std::size_t index, std::uint64_t done_mb, std::uint64_t total_mb,
                               std::uint64_t minutes, const NumberFormat& format);

// A label and its value as the language writes them: "Version: 16.0.3.1018",
// "Version : 16.0.3.1018" in French, "エラーコード：-5" after a full-width colon. The
// colon (and the blank French puts before it) is taken from the label when it has
// one, else from the error code label (message 36). The value is isolated.
std::string LabelledValue(std::string_view label, std::string_view value);

// Replaces every occurrence of `marker` in `text` by `value`, left to right; the
// inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view value);

}  // namespace nmb
