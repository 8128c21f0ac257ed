/*
 * Maps a locale text to an index into kLanguageTags and holds the index the process displays in.
 * Matching goes from the whole tag, through special handling of Chinese, to the language part
 * alone, and ends at index 0 when nothing fits.
 */
#include "run/language.hpp"

#include <string>
#include <vector>

#include "base/text.hpp"

namespace nmb {

namespace {

// A plain variable without locking, which is why it must be set before other threads read it.
std::size_t current_language = 0;

std::size_t IndexOf(std::string_view tag) {
    for (std::size_t i = 0; i < kLanguageTags.size(); ++i) {
        if (kLanguageTags[i] == tag) return i;
    }
    return 0;
}

}  // namespace

std::size_t LanguageForLocale(std::string_view locale) {
    // Drop code-page and modifier suffixes (.UTF-8, @latin) and use "-" throughout.
    std::string text(TrimWhiteSpace(locale));
    if (std::size_t at = text.find_first_of(".@"); at != std::string::npos) text.resize(at);
    for (char& c : text) {
        if (c == '_') c = '-';
    }
    std::vector<std::string_view> pieces;
    for (std::string_view piece : Split(text, '-')) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    // Empty texts and ones like "_" leave no pieces, and front() below needs at least one.
    if (pieces.empty()) return 0;

    for (std::size_t i = 0; i < kLanguageTags.size(); ++i) {
        if (EqualsIgnoreAsciiCase(text, kLanguageTags[i])) return i;
    }
    std::string_view language = pieces.front();
    if (EqualsIgnoreAsciiCase(language, "zh")) {
        auto any = [&](std::initializer_list<std::string_view> names) {
            for (std::size_t i = 1; i < pieces.size(); ++i) {
                for (std::string_view name : names) {
                    if (EqualsIgnoreAsciiCase(pieces[i], name)) return true;
                }
            }
            return false;
        };
        // The script outranks the region, so "zh-Hans-HK" gives zh-CN although "hk" alone would
        // give zh-TW.
        if (any({"hant"})) return IndexOf("zh-TW");
        if (any({"hans"})) return IndexOf("zh-CN");
        if (any({"tw", "hk", "mo"})) return IndexOf("zh-TW");
        return IndexOf("zh-CN");
    }
    // Only the part before the dash counts here: "pt_PT.UTF-8" has become "pt-PT" and lands on
    // "pt-BR".
    for (std::size_t i = 0; i < kLanguageTags.size(); ++i) {
        std::string_view tag = kLanguageTags[i];
        if (EqualsIgnoreAsciiCase(tag.substr(0, tag.find('-')), language)) return i;
    }
    return 0;
}

bool IsRightToLeft(std::size_t language) { return language < kLanguageCount && kLanguageTags[language] == "ar-EG"; }

std::size_t CurrentLanguage() { return current_language; }

// An index outside the table becomes 0, so CurrentLanguage can be used as an index unchecked.
void SetCurrentLanguage(std::size_t index) { current_language = index < kLanguageCount ? index : 0; }

}  // namespace nmb
