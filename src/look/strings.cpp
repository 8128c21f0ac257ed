#include "look/strings.hpp"

#include <array>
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
#include "look/lang/th_TH.inc"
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

constexpr std::array<const std::string_view*, kLanguageCount> kColumns = {
    kEnUs, kArEg, kDeDe, kEsEs, kFrFr, kIdId, kItIt, kJaJp, kKoKr,
    kPlPl, kPtBr, kRuRu, kThTh, kTrTr, kViVn, kZhCn, kZhTw};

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
    return text.empty() ? kEnUs[index] : text;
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
    if (image_name == "Baklava64") return "Android 16 (Beta)";
    if (image_name == "Tiramisu64") return "Android 13 (Beta)";
    return std::string(image_name);
}

std::string ImageLabelText(std::size_t index, std::string_view image_name) {
    const std::string label = ImageLabel(image_name);
    return ReplaceAll(ReplaceAll(LocalizedText(index), "%1", label), "{label}", label);
}

std::string ErrorDetailText(std::string_view first_line, std::string_view second_line,
                            std::optional<std::int64_t> error_code) {
    if (!error_code) return Format("{}\n{}", first_line, second_line);
    return Format("{}\n{}\n\n{} {}", first_line, second_line, LocalizedText(36), *error_code);
}

std::string MegabytesText(std::uint64_t megabytes) { return Format("{} MB", megabytes); }

}  // namespace nmb
