#include "look/strings.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/inflate.hpp"
#include "run/language.hpp"

namespace nmb {

namespace {

#include "look/packed_messages.inc"  // made at build time from the language files

static_assert(kPackedMessageCount == kMessageCount, "every language file holds exactly kMessageCount messages");
static_assert(kPackedLanguageCount == kLanguageCount, "one language file for each language");

// A language's texts inflated, one after another with a NUL between them, and where
// each starts. Made once, on first use, and kept for the rest of the run.
struct Column {
    std::string chars;
    std::array<std::uint32_t, kMessageCount + 1> starts{};  // starts[i + 1] - 1 is the end of text i

    std::string_view operator[](std::size_t index) const {
        return std::string_view(chars.data() + starts[index], starts[index + 1] - 1 - starts[index]);
    }
};

std::array<std::atomic<const Column*>, kLanguageCount> columns{};

const Column& ColumnOf(std::size_t language) {
    if (const Column* column = columns[language].load(std::memory_order_acquire)) return *column;
    // Every other column is deflated with the English one as its dictionary.
    const std::string_view dictionary = language == 0 ? std::string_view() : ColumnOf(0).chars;
    const std::size_t begin = language == 0 ? 0 : kPackedEnds[language - 1];
    auto text = Inflate(std::span<const std::uint8_t>(kPackedMessages).subspan(begin, kPackedEnds[language] - begin),
                        dictionary, kInflatedSizes[language]);
    if (!text) FatalError("message table: " + text.error());
    auto* made = new Column{std::move(*text)};
    std::size_t index = 0;
    for (std::size_t at = 0; at < made->chars.size(); ++at) {
        if (made->chars[at] == '\0' && index < kMessageCount) made->starts[++index] = static_cast<std::uint32_t>(at + 1);
    }
    if (index != kMessageCount - 1) FatalError("message table: a column with the wrong number of texts");
    made->starts[kMessageCount] = static_cast<std::uint32_t>(made->chars.size() + 1);
    // Another thread may have made the same column meanwhile: the first one kept wins.
    const Column* expected = nullptr;
    if (!columns[language].compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete made;
        return *expected;
    }
    return *made;
}

}  // namespace

std::string_view MessageCell(std::size_t index, std::size_t language) {
    if (index >= kMessageCount) FatalError("message index outside the table");
    if (language >= kLanguageCount) FatalError("language index outside the table");
    return ColumnOf(language)[index];
}

std::string_view LocalizedText(std::size_t index) {
    std::string_view text = MessageCell(index, CurrentLanguage());
    return text.empty() ? ColumnOf(0)[index] : text;
}

std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view value) {
    if (marker.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, start)) {
        out.append(text.substr(start, at - start));
        out.append(value);
        start = at + marker.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string ImageLabel(std::string_view image_name) {
    // The release and its number never part at a line end.
    if (image_name == "Baklava64") return "Android\u00A016 (Beta)";
    if (image_name == "Tiramisu64") return "Android\u00A013 (Beta)";
    return std::string(image_name);
}

std::string ImageLabelText(std::size_t index, std::string_view image_name) {
    const std::string label = Isolated(ImageLabel(image_name));
    return ReplaceAll(ReplaceAll(LocalizedText(index), "%1", label), "{label}", label);
}

std::string ErrorDetailText(std::string_view first_line, std::string_view second_line,
                            std::optional<std::int64_t> error_code) {
    if (!error_code) return Format("{}\n{}", first_line, second_line);
    return Format("{}\n{}\n\n{}", first_line, second_line, LabelledValue(LocalizedText(36), Decimal(*error_code)));
}

std::string Isolated(std::string_view value) {
    if (!IsRightToLeft(CurrentLanguage())) return std::string(value);
    // A left-to-right isolate around the value, and inside it a left-to-right mark
    // at either end: a text stack that knows no isolates still keeps "C:" and "-5"
    // in their order by the marks.
    std::string out("\u2066\u200E");
    return out.append(value).append("\u200E\u2069");
}

std::string InsertValue(std::string_view text, std::string_view marker, std::string_view value) {
    return ReplaceAll(text, marker, Isolated(value));
}

namespace {

constexpr std::string_view kNoBreakSpace = "\u00A0";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view MegabyteUnit() {
    std::string_view text = LocalizedText(17);
    const std::size_t at = text.find("{total}");
    if (at == std::string_view::npos) return "MB";
    text.remove_prefix(at + std::string_view("{total}").size());
    if (StartsWith(text, kNoBreakSpace)) {
        text.remove_prefix(kNoBreakSpace.size());
    } else if (StartsWith(text, " ")) {
        text.remove_prefix(1);
    }
    // The unit runs up to the next blank or punctuation of the text.
    std::size_t end = 0;
    while (end < text.size()) {
        const std::string_view rest = text.substr(end);
        if (rest[0] == ' ' || rest[0] == ',' || rest[0] == '.' || rest[0] == '/' || StartsWith(rest, kNoBreakSpace) ||
            StartsWith(rest, "\u060C") || StartsWith(rest, "\uFF0C") || StartsWith(rest, "\u3001")) {
            break;
        }
        ++end;
    }
    return end == 0 ? std::string_view("MB") : text.substr(0, end);
}

std::string MegabytesText(std::uint64_t megabytes, const NumberFormat& format) {
    std::string out = Isolated(GroupedDecimal(megabytes, format));
    return out.append(kNoBreakSpace).append(MegabyteUnit());
}

std::string MinutesText(std::uint64_t minutes) {
    if (kLanguageTags[CurrentLanguage()] != "ar-EG") return Isolated(Decimal(minutes));
    // Arabic counts with the noun: the singular with "one", the dual alone, the
    // plural for three to ten, the singular again from eleven on (by the last two
    // digits, as Arabic reads 103 like 3).
    if (minutes == 1) return "\u062F\u0642\u064A\u0642\u0629 \u0648\u0627\u062D\u062F\u0629";  // دقيقة واحدة
    if (minutes == 2) return "\u062F\u0642\u064A\u0642\u062A\u0627\u0646";                    // دقيقتان
    const std::uint64_t last_two = minutes % 100;
    const std::string_view noun = last_two >= 3 && last_two <= 10
                                      ? "\u062F\u0642\u0627\u0626\u0642"          // دقائق
                                      : "\u062F\u0642\u064A\u0642\u0629";         // دقيقة
    std::string out = Isolated(Decimal(minutes));
    return out.append(kNoBreakSpace).append(noun);
}

std::string DownloadDetailText(std::size_t index, std::uint64_t done_mb, std::uint64_t total_mb,
                               std::uint64_t minutes, const NumberFormat& format) {
    std::string text = ReplaceAll(LocalizedText(index), "{done}", Isolated(GroupedDecimal(done_mb, format)));
    text = ReplaceAll(text, "{total}", Isolated(GroupedDecimal(total_mb, format)));
    return ReplaceAll(text, "{mins}", MinutesText(minutes));
}

std::string LabelledValue(std::string_view label, std::string_view value) {
    constexpr std::string_view kWideColon = "\uFF1A";
    auto ends_with = [](std::string_view text, std::string_view tail) {
        return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
    };
    std::string out(label);
    if (!ends_with(label, ":") && !ends_with(label, kWideColon)) {
        // The colon as the language writes it after its error code label.
        const std::string_view model = LocalizedText(36);
        if (ends_with(model, kWideColon)) {
            out.append(kWideColon);
        } else if (ends_with(model, " :") || ends_with(model, "\u00A0:")) {
            out.append(kNoBreakSpace).append(":");
        } else {
            out.append(":");
        }
    }
    if (!ends_with(out, kWideColon)) out.append(" ");
    return out.append(Isolated(value));
}

}  // namespace nmb
