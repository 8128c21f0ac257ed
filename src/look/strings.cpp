#include "look/strings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "run/language.hpp"

namespace nmb {

namespace {

// One array per language, in the column order of kLanguageTags. An empty text means
// the language uses the English text for that message.
constexpr std::string_view kEnUs[] = {
#include "look/lang/en_US.inc"
};
constexpr std::string_view kArEg[] = {
#include "look/lang/ar_EG.inc"
};
constexpr std::string_view kDeDe[] = {
#include "look/lang/de_DE.inc"
};
constexpr std::string_view kEsEs[] = {
#include "look/lang/es_ES.inc"
};
constexpr std::string_view kFrFr[] = {
#include "look/lang/fr_FR.inc"
};
constexpr std::string_view kIdId[] = {
#include "look/lang/id_ID.inc"
};
constexpr std::string_view kItIt[] = {
#include "look/lang/it_IT.inc"
};
constexpr std::string_view kJaJp[] = {
#include "look/lang/ja_JP.inc"
};
constexpr std::string_view kKoKr[] = {
#include "look/lang/ko_KR.inc"
};
constexpr std::string_view kPlPl[] = {
#include "look/lang/pl_PL.inc"
};
constexpr std::string_view kPtBr[] = {
#include "look/lang/pt_BR.inc"
};
constexpr std::string_view kRuRu[] = {
#include "look/lang/ru_RU.inc"
};
constexpr std::string_view kThTh[] = {
#include "look/thai_words/th_TH.inc"  // lang/th_TH.inc with its words marked
};
constexpr std::string_view kTrTr[] = {
#include "look/lang/tr_TR.inc"
};
constexpr std::string_view kViVn[] = {
#include "look/lang/vi_VN.inc"
};
constexpr std::string_view kZhCn[] = {
#include "look/lang/zh_CN.inc"
};
constexpr std::string_view kZhTw[] = {
#include "look/lang/zh_TW.inc"
};

// A language file with a missing or extra entry would shift every later message.
static_assert(std::size(kEnUs) == kMessageCount && std::size(kArEg) == kMessageCount &&
              std::size(kDeDe) == kMessageCount && std::size(kEsEs) == kMessageCount &&
              std::size(kFrFr) == kMessageCount && std::size(kIdId) == kMessageCount &&
              std::size(kItIt) == kMessageCount && std::size(kJaJp) == kMessageCount &&
              std::size(kKoKr) == kMessageCount && std::size(kPlPl) == kMessageCount &&
              std::size(kPtBr) == kMessageCount && std::size(kRuRu) == kMessageCount &&
              std::size(kThTh) == kMessageCount && std::size(kTrTr) == kMessageCount &&
              std::size(kViVn) == kMessageCount && std::size(kZhCn) == kMessageCount &&
              std::size(kZhTw) == kMessageCount,
              "every language file holds exactly kMessageCount messages");

// What the program keeps of a language: its texts one after another in one block
// of characters and where each starts, instead of a pointer and a length for every
// text (which also needs a relocation per pointer). Built at compile time from the
// arrays above, which are not kept themselves.
using TextOffset = std::uint32_t;

template <std::size_t Chars>
struct PackedColumn {
    std::array<char, Chars == 0 ? 1 : Chars> chars{};
    std::array<TextOffset, kMessageCount + 1> starts{};  // starts[i + 1] is the end of text i
};

constexpr std::size_t CharsOf(const std::string_view (&texts)[kMessageCount]) {
    std::size_t total = 0;
    for (std::string_view text : texts) total += text.size();
    return total;
}

template <std::size_t Chars>
consteval PackedColumn<Chars> Pack(const std::string_view (&texts)[kMessageCount]) {
    PackedColumn<Chars> column;
    std::size_t at = 0;
    for (std::size_t i = 0; i < kMessageCount; ++i) {
        column.starts[i] = static_cast<TextOffset>(at);
        for (char c : texts[i]) column.chars[at++] = c;
    }
    column.starts[kMessageCount] = static_cast<TextOffset>(at);
    return column;
}

#define NMB_PACKED(name) constexpr auto name##Packed = Pack<CharsOf(name)>(name)
NMB_PACKED(kEnUs); NMB_PACKED(kArEg); NMB_PACKED(kDeDe); NMB_PACKED(kEsEs); NMB_PACKED(kFrFr);
NMB_PACKED(kIdId); NMB_PACKED(kItIt); NMB_PACKED(kJaJp); NMB_PACKED(kKoKr); NMB_PACKED(kPlPl);
NMB_PACKED(kPtBr); NMB_PACKED(kRuRu); NMB_PACKED(kThTh); NMB_PACKED(kTrTr); NMB_PACKED(kViVn);
NMB_PACKED(kZhCn); NMB_PACKED(kZhTw);
#undef NMB_PACKED

struct ColumnView {
    const char* chars;
    const TextOffset* starts;
    std::string_view operator[](std::size_t index) const {
        return std::string_view(chars + starts[index], starts[index + 1] - starts[index]);
    }
};

template <std::size_t Chars>
constexpr ColumnView ViewOf(const PackedColumn<Chars>& column) {
    return {column.chars.data(), column.starts.data()};
}

constexpr std::array<ColumnView, kLanguageCount> kColumns = {
    ViewOf(kEnUsPacked), ViewOf(kArEgPacked), ViewOf(kDeDePacked), ViewOf(kEsEsPacked), ViewOf(kFrFrPacked),
    ViewOf(kIdIdPacked), ViewOf(kItItPacked), ViewOf(kJaJpPacked), ViewOf(kKoKrPacked), ViewOf(kPlPlPacked),
    ViewOf(kPtBrPacked), ViewOf(kRuRuPacked), ViewOf(kThThPacked), ViewOf(kTrTrPacked), ViewOf(kViVnPacked),
    ViewOf(kZhCnPacked), ViewOf(kZhTwPacked)};

static_assert([] {
    for (std::string_view text : kEnUs) {
        if (text.empty()) return false;
    }
    return true;
}(), "the English column is complete");

}  // namespace

std::string_view MessageCell(std::size_t index, std::size_t language) {
    if (index >= kMessageCount) FatalError("message index outside the table");
    if (language >= kLanguageCount) FatalError("language index outside the table");
    return kColumns[language][index];
}

std::string_view LocalizedText(std::size_t index) {
    std::string_view text = MessageCell(index, CurrentLanguage());
    return text.empty() ? kColumns[0][index] : text;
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
