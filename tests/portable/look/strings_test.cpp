#include "look/strings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "run/language.hpp"

namespace nmb {
namespace {

constexpr std::size_t kDeDe = 2, kEsEs = 3, kFrFr = 4, kIdId = 5, kItIt = 6, kJaJp = 7, kThTh = 12;

// Cells whose translation is the English text itself; the language files leave them
// empty so they fall back to English.
const std::set<std::pair<std::size_t, std::size_t>> kSharedCells = {
    {0, kJaJp},  {0, kThTh},  {1, kDeDe},   {1, kFrFr},   {6, kThTh},  {52, kIdId},
    {60, kEsEs}, {60, kItIt}, {101, kFrFr}, {101, kIdId}, {101, kItIt}};

const char* const kMarkers[] = {"%1", "%2", "{done}", "{total}", "{mins}", "{label}"};

std::size_t Count(std::string_view text, std::string_view marker) {
    std::size_t count = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        ++count;
    }
    return count;
}

std::string_view English(std::size_t index) { return MessageCell(index, 0); }

// Runs of three English words (ASCII letters only, the product name left out) that a
// translation should not have copied from its source.
std::set<std::string> EnglishTrigrams(std::string_view text) {
    std::vector<std::string> words;
    std::set<std::string> trigrams;
    auto flush = [&] {
        for (std::size_t i = 0; i + 2 < words.size(); ++i) {
            trigrams.insert(words[i] + " " + words[i + 1] + " " + words[i + 2]);
        }
        words.clear();
    };
    for (std::string_view token : Split(text, ' ')) {
        while (!token.empty() && std::string_view(".,:;!?()\"").find(token.back()) != std::string_view::npos) {
            token.remove_suffix(1);
        }
        std::string word = AsciiLowerCopy(token);
        const bool letters = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '\'';
        });
        if (!letters || word == "nimbra" || word == "desktop") {
            flush();
        } else {
            words.push_back(word);
        }
    }
    flush();
    return trigrams;
}

class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override { SetCurrentLanguage(0); }
};

TEST(MessageTable, EveryCellIsTranslatedOrDeliberatelyShared) {
    for (std::size_t language = 1; language < kLanguageCount; ++language) {
        std::vector<std::size_t> missing, untranslated;
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            const std::string_view cell = MessageCell(index, language);
            if (kSharedCells.contains({index, language})) {
                EXPECT_TRUE(cell.empty() || cell == English(index)) << kLanguageTags[language] << " " << index;
            } else if (cell.empty()) {
                missing.push_back(index);
            } else if (cell == English(index)) {
                untranslated.push_back(index);
            }
        }
        EXPECT_TRUE(missing.empty()) << kLanguageTags[language] << ": " << missing.size()
                                     << " empty cells, first " << missing.front();
        EXPECT_TRUE(untranslated.empty()) << kLanguageTags[language] << ": message " << untranslated.front()
                                          << " is the English text";
    }
}

TEST(MessageTable, TranslationsKeepThePlaceholders) {
    for (std::size_t language = 1; language < kLanguageCount; ++language) {
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            const std::string_view cell = MessageCell(index, language);
            if (cell.empty()) continue;
            for (const char* marker : kMarkers) {
                EXPECT_EQ(Count(cell, marker), Count(English(index), marker))
                    << kLanguageTags[language] << " message " << index << " marker " << marker << ": " << cell;
            }
        }
    }
}

TEST(MessageTable, NoEnglishLeftInTranslations) {
    for (std::size_t index = 0; index < kMessageCount; ++index) {
        const std::set<std::string> source = EnglishTrigrams(English(index));
        for (std::size_t language = 1; language < kLanguageCount; ++language) {
            const std::string_view cell = MessageCell(index, language);
            if (cell.empty() || kSharedCells.contains({index, language})) continue;
            for (const std::string& trigram : EnglishTrigrams(cell)) {
                EXPECT_FALSE(source.contains(trigram))
                    << kLanguageTags[language] << " message " << index << " still has \"" << trigram << "\": " << cell;
            }
        }
    }
}

TEST(MessageTable, CellsAreCleanUtf8Lines) {
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            const std::string_view cell = MessageCell(index, language);
            EXPECT_TRUE(IsValidUtf8(cell)) << kLanguageTags[language] << " " << index;
            EXPECT_TRUE(std::none_of(cell.begin(), cell.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20;
            })) << kLanguageTags[language] << " " << index;
            // Only the terms line may end in a blank: the link text follows it.
            std::string_view inner = cell;
            if (index == 5 && inner.ends_with(' ')) inner.remove_suffix(1);
            EXPECT_EQ(TrimWhiteSpace(inner), inner)
                << "stray blanks at the ends of " << kLanguageTags[language] << " " << index;
        }
    }
}

TEST(MessageTable, EnglishTextsThatOthersDependOn) {
    // The terms line is followed by the link text, hence its trailing blank.
    EXPECT_EQ(English(5), "By continuing you agree to the Nimbra Desktop ");
    EXPECT_EQ(English(6), "Terms of Use");
    EXPECT_EQ(English(17), "{done} MB of {total} MB, {mins} mins left");
    EXPECT_EQ(English(36), "Error code:");
    EXPECT_EQ(English(76), "Nimbra Desktop won\u2019t be able to run if the virtualization is disabled.");
    EXPECT_EQ(English(111), "Retry");
    EXPECT_TRUE(English(0).find("Nimbra") != std::string_view::npos);
}

TEST_F(LanguageTest, SharedCellsFallBackToEnglish) {
    SetCurrentLanguage(kDeDe);
    EXPECT_EQ(LocalizedText(1), "Version");
    EXPECT_FALSE(LocalizedText(2).empty());
    EXPECT_NE(LocalizedText(2), "Agree and Install");
    for (const auto& [index, language] : kSharedCells) {
        SetCurrentLanguage(language);
        EXPECT_EQ(LocalizedText(index), English(index));
    }
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            EXPECT_FALSE(LocalizedText(index).empty());
        }
    }
}

TEST(MessageTable, IndexOutsideTheTableStops) {
    auto print_fatal = [] {
        std::set_terminate([] {
            const auto error = TakeFatalError();
            std::fprintf(stderr, "fatal: %s\n", error && error->message ? error->message->c_str() : "?");
            std::abort();
        });
    };
    EXPECT_DEATH(
        {
            print_fatal();
            LocalizedText(kMessageCount);
        },
        "fatal: message index outside the table");
    EXPECT_DEATH(
        {
            print_fatal();
            MessageCell(0, kLanguageCount);
        },
        "fatal: language index outside the table");
}

TEST_F(LanguageTest, ImageLabelFillsBothMarkers) {
    EXPECT_EQ(ImageLabelText(78, "Baklava64"), "Cannot install Nimbra Desktop Android 16 (Beta) 64-bit");
    EXPECT_EQ(ImageLabelText(78, "Q64"), "Cannot install Nimbra Desktop Q64 64-bit");
    EXPECT_EQ(ImageLabelText(79, "Tiramisu64"),
              "Your system does not meet the minimum requirements to run Android 13 (Beta) 64-bit.");
    // Only the exact code names get a release label.
    EXPECT_EQ(ImageLabel("baklava64"), "baklava64");
    EXPECT_EQ(ImageLabel("Baklava64 "), "Baklava64 ");
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        for (std::size_t index : {78u, 79u}) {
            const std::string text = ImageLabelText(index, "Baklava64");
            EXPECT_NE(text.find("Android 16 (Beta)"), std::string::npos) << kLanguageTags[language];
            EXPECT_EQ(text.find("%1"), std::string::npos);
            EXPECT_EQ(text.find("{label}"), std::string::npos);
        }
    }
}

TEST(ReplaceAll, ReplacesEveryOccurrenceOnce) {
    EXPECT_EQ(ReplaceAll("%1 and %1", "%1", "x"), "x and x");
    EXPECT_EQ(ReplaceAll("%1", "%1", "%1%1"), "%1%1");
    EXPECT_EQ(ReplaceAll("none", "%1", "x"), "none");
    EXPECT_EQ(ReplaceAll("", "%1", "x"), "");
}

TEST_F(LanguageTest, ErrorDetailLines) {
    EXPECT_EQ(ErrorDetailText("first", "second", std::nullopt), "first\nsecond");
    EXPECT_EQ(ErrorDetailText("first", "second", 1603), "first\nsecond\n\nError code: 1603");
    EXPECT_EQ(ErrorDetailText("a", "b", -1), "a\nb\n\nError code: -1");
    SetCurrentLanguage(kDeDe);
    const std::string german = ErrorDetailText("a", "b", 5);
    EXPECT_EQ(german, "a\nb\n\n" + std::string(LocalizedText(36)) + " 5");
}

TEST(MegabytesText, DecimalAndUnit) {
    EXPECT_EQ(MegabytesText(1024), "1024 MB");
    EXPECT_EQ(MegabytesText(0), "0 MB");
    EXPECT_EQ(MegabytesText(5120), "5120 MB");
}

}  // namespace
}  // namespace nmb
