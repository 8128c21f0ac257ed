/*
 * Checks the table of localized texts and the helpers that build finished sentences from it. The
 * table tests read cells through MessageCell with an explicit index and language, taking language
 * 0, English, as the reference for the other columns. The formatting tests instead choose a
 * current language with SetCurrentLanguage and compare what LocalizedText and the helpers on top
 * of it return. That choice outlives a test, so tests that change it use a fixture that puts it
 * back to English. Messages are addressed by bare index throughout, so moving a row in the table
 * means renumbering the expectations here.
 */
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

// Column numbers of the message table, so they must follow its language order. Columns without a
// name here, such as 10 and 13, appear further down as plain numbers.
constexpr std::size_t kArEg = 1, kDeDe = 2, kEsEs = 3, kFrFr = 4, kIdId = 5, kItIt = 6, kJaJp = 7, kKoKr = 8,
                      kRuRu = 11, kThTh = 12, kZhCn = 15;

// Cells whose translation is the English text itself; the language files leave them
// empty so they fall back to English.
const std::set<std::pair<std::size_t, std::size_t>> kSharedCells = {
    {0, kJaJp}, {0, kThTh}, {1, kDeDe}, {1, kFrFr}, {52, kIdId}, {60, kEsEs}, {60, kItIt}, {101, kIdId}};

// Markers that have to occur as often in a translation as in the English text. {link} is left out
// on purpose of the equal count: the English terms line has none while a translation may have one,
// so it gets its own check below.
const char* const kMarkers[] = {"%1", "%2", "{done}", "{total}", "{mins}", "{label}"};

// Counts matches by searching again one byte after the last hit, so overlapping matches would
// count too: "%1 and %1" holds "%1" twice, and "aaa" would hold "aa" twice. The marker must not be
// empty, since an empty one matches at every position.
std::size_t Count(std::string_view text, std::string_view marker) {
    std::size_t count = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        ++count;
    }
    return count;
}

// An English cell has nothing to fall back to, so the raw cell is already the final text.
std::string_view English(std::size_t index) { return MessageCell(index, 0); }

// Runs of three English words (ASCII letters only, the product name left out) that a
// translation should not have copied from its source.
std::set<std::string> EnglishTrigrams(std::string_view text) {
    // The current unbroken run of English words; anything that is not such a word ends it.
    std::vector<std::string> words;
    std::set<std::string> trigrams;
    // Turns the run into its overlapping trigrams and starts a new one: "agree and install now"
    // gives "agree and install" and "and install now". A run of fewer than three words gives none;
    // writing the bound as i + 2 < size keeps it from wrapping below zero for short runs.
    auto flush = [&] {
        for (std::size_t i = 0; i + 2 < words.size(); ++i) {
            trigrams.insert(words[i] + " " + words[i + 1] + " " + words[i + 2]);
        }
        words.clear();
    };
    // The split is at plain blanks, so two words joined by a no-break space arrive as one token.
    // Its non-ASCII bytes fail the letter test below, which ends the run.
    for (std::string_view token : Split(text, ' ')) {
        // Only punctuation at the end is dropped, so a sentence end does not interrupt a run. A
        // token with an opening bracket or quote in front keeps it and fails the letter test.
        while (!token.empty() && std::string_view(".,:;!?()\"").find(token.back()) != std::string_view::npos) {
            token.remove_suffix(1);
        }
        std::string word = AsciiLowerCopy(token);
        // The word is already in lower case, so a to z is enough. The typographic apostrophe
        // U+2019 is not ASCII, so a word written with it ends the run.
        const bool letters = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '\'';
        });
        // The product name ends the run instead of being skipped; otherwise the words on either
        // side of it would form a trigram that stands in neither text.
        if (!letters || word == "nimbra" || word == "desktop") {
            flush();
        } else {
            words.push_back(word);
        }
    }
    // The last run has no token after it to end it.
    flush();
    return trigrams;
}

// For tests that call SetCurrentLanguage. The reset in TearDown also runs after a failed
// expectation, so later tests can rely on starting in English, and several do without setting it.
class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override { SetCurrentLanguage(0); }
};

TEST(MessageTable, EveryCellIsTranslatedOrDeliberatelyShared) {
    for (std::size_t language = 1; language < kLanguageCount; ++language) {
        // Gathered per language, so a column with many gaps is reported once with a count instead
        // of once per message.
        std::vector<std::size_t> missing, untranslated;
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            const std::string_view cell = MessageCell(index, language);
            // The pair is index first, language second, the order of MessageCell's arguments. Both
            // are plain numbers, so a swapped pair would compile and look up another cell.
            if (kSharedCells.contains({index, language})) {
                EXPECT_TRUE(cell.empty() || cell == English(index)) << kLanguageTags[language] << " " << index;
            } else if (cell.empty()) {
                missing.push_back(index);
            } else if (cell == English(index)) {
                untranslated.push_back(index);
            }
        }
        // The streamed part is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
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
            // An empty cell shows the English text, markers included; counting in the empty cell
            // itself would report every marker as lost.
            if (cell.empty()) continue;
            for (const char* marker : kMarkers) {
                // Compares how often a marker occurs, not where, because a translation may need
                // another word order.
                EXPECT_EQ(Count(cell, marker), Count(English(index), marker))
                    << kLanguageTags[language] << " message " << index << " marker " << marker << ": " << cell;
            }
        }
    }
}

TEST(MessageTable, NoEnglishLeftInTranslations) {
    for (std::size_t index = 0; index < kMessageCount; ++index) {
        // Built once per message, outside the language loop, as the same English source serves
        // every language.
        const std::set<std::string> source = EnglishTrigrams(English(index));
        for (std::size_t language = 1; language < kLanguageCount; ++language) {
            const std::string_view cell = MessageCell(index, language);
            // Shared cells repeat the English on purpose, so their trigrams would all match.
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
            // The cast matters where char is signed: the bytes of non-ASCII characters would be
            // negative there and pass for control characters. Line feeds and tabs are among the
            // values refused.
            EXPECT_TRUE(std::none_of(cell.begin(), cell.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20;
            })) << kLanguageTags[language] << " " << index;
            // Only the terms line may end in a blank: the link text follows it.
            std::string_view inner = cell;
            // Removes a single blank, so a second one would still be caught by the trim
            // comparison.
            if (index == 5 && inner.ends_with(' ')) inner.remove_suffix(1);
            EXPECT_EQ(TrimWhiteSpace(inner), inner)
                << "stray blanks at the ends of " << kLanguageTags[language] << " " << index;
        }
    }
}

// These literals pin both wording and index. Other tests here build on some of them, such as 17
// for the download text and 36 for the error code label.
TEST(MessageTable, EnglishTextsThatOthersDependOn) {
    // The terms line is followed by the link text, hence its trailing blank.
    EXPECT_EQ(English(5), "By continuing you agree to the Nimbra\u00A0Desktop ");
    EXPECT_EQ(English(6), "Terms of Use");
    EXPECT_EQ(English(17), "{done}\u00A0MB of {total}\u00A0MB, {mins}\u00A0min left");
    EXPECT_EQ(English(36), "Error code:");
    EXPECT_EQ(English(76), "Nimbra\u00A0Desktop won\u2019t be able to run if the virtualization is disabled.");
    EXPECT_EQ(English(111), "Retry");
    EXPECT_TRUE(English(0).find("Nimbra") != std::string_view::npos);
}

// Faults a native reader noticed, each kept out of the table: a text that has none
// of `never` in it (and `must` where given).
TEST(MessageTable, ReadsAsANativeSpeakerExpects) {
    // Here the language comes before the index, the reverse of kSharedCells and MessageCell. A
    // null never or must skips that half of the check.
    struct Case {
        std::size_t language, index;
        const char* never;
        const char* must;
    };
    const Case cases[] = {
        {0, 17, "mins left", nullptr},        // "1 mins left"
        {0, 75, nullptr, "proceed?"},
        {0, 71, "virtualisation", nullptr},   // beside "Virtualization"
        {0, 28, "in %2 drive", "on drive %2"},
        {0, 55, "in %2 drive", "on drive %2"},
        {10, 19, "mecanismo", "motor"},        // pt-BR: the engine
        {10, 93, "mecanismo", nullptr},
        {10, 96, "mecanismo", nullptr},
        {10, 105, "mecanismo", nullptr},
        {13, 77, nullptr, "Devam et"},        // tr-TR, as its other buttons
        {kIdId, 111, "Lagi", "Coba lagi"},    // id-ID: one capitalisation
        {kIdId, 2, "Instal\"", nullptr},
        {kThTh, 6, "Terms", nullptr},
        {kFrFr, 101, "crash", ".exe"},
        {kItIt, 101, "crash", ".exe"},
    };
    for (const Case& c : cases) {
        const std::string_view cell = MessageCell(c.index, c.language);
        // Needed because an empty cell would pass the never check without containing any text.
        EXPECT_FALSE(cell.empty()) << kLanguageTags[c.language] << " " << c.index;
        // The search is case-sensitive, which is what lets the Indonesian row refuse "Lagi" and
        // still ask for "Coba lagi".
        if (c.never) EXPECT_EQ(cell.find(c.never), std::string_view::npos) << kLanguageTags[c.language] << " " << cell;
        if (c.must) EXPECT_NE(cell.find(c.must), std::string_view::npos) << kLanguageTags[c.language] << " " << cell;
    }
    // The terms sentence marks the link's place at most once, and only where it goes on after it.
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        EXPECT_LE(Count(MessageCell(5, language), "{link}"), 1u) << kLanguageTags[language];
    }
}

TEST_F(LanguageTest, SharedCellsFallBackToEnglish) {
    SetCurrentLanguage(kDeDe);
    // Message 1 is a shared cell in German, so the English word comes back, while message 2 has a
    // translation of its own and must differ from the English.
    EXPECT_EQ(LocalizedText(1), "Version");
    EXPECT_FALSE(LocalizedText(2).empty());
    EXPECT_NE(LocalizedText(2), "Agree and Install");
    for (const auto& [index, language] : kSharedCells) {
        SetCurrentLanguage(language);
        EXPECT_EQ(LocalizedText(index), English(index));
    }
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        // After the fallback no message may come out empty, in English or any other language.
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            EXPECT_FALSE(LocalizedText(index).empty());
        }
    }
}

TEST(MessageTable, IndexOutsideTheTableStops) {
    // EXPECT_DEATH runs its statement in a child process, so the terminate handler installed here
    // does not reach the other tests. The handler prints the message to stderr, where the expected
    // pattern is looked for, and then aborts, since a terminate handler must not return.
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
    EXPECT_EQ(ImageLabelText(78, "Baklava64"), "Cannot install Nimbra\u00A0Desktop Android\u00A016 (Beta) 64-bit");
    // A code name without a release label is inserted as it stands.
    EXPECT_EQ(ImageLabelText(78, "Q64"), "Cannot install Nimbra\u00A0Desktop Q64 64-bit");
    EXPECT_EQ(ImageLabelText(79, "Tiramisu64"),
              "Your system does not meet the minimum requirements to run Android\u00A013 (Beta) 64-bit.");
    // Only the exact code names get a release label.
    EXPECT_EQ(ImageLabel("baklava64"), "baklava64");
    // The trailing blank alone makes this a different name, so nothing is trimmed before the
    // lookup.
    EXPECT_EQ(ImageLabel("Baklava64 "), "Baklava64 ");
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        for (std::size_t index : {78u, 79u}) {
            const std::string text = ImageLabelText(index, "Baklava64");
            // Searches for the label instead of comparing whole texts, because the wording differs
            // by language and right-to-left languages put invisible characters around the label.
            EXPECT_NE(text.find("Android\u00A016 (Beta)"), std::string::npos) << kLanguageTags[language];
            EXPECT_EQ(text.find("%1"), std::string::npos);
            EXPECT_EQ(text.find("{label}"), std::string::npos);
        }
    }
}

TEST(ReplaceAll, ReplacesEveryOccurrenceOnce) {
    EXPECT_EQ(ReplaceAll("%1 and %1", "%1", "x"), "x and x");
    // The inserted text contains the marker itself. The search has to go on behind the insertion,
    // or it would find the new "%1" again and never end.
    EXPECT_EQ(ReplaceAll("%1", "%1", "%1%1"), "%1%1");
    EXPECT_EQ(ReplaceAll("none", "%1", "x"), "none");
    EXPECT_EQ(ReplaceAll("", "%1", "x"), "");
}

TEST_F(LanguageTest, ErrorDetailLines) {
    // Without a code, the blank line and the code line are both left out, and no line feed trails.
    EXPECT_EQ(ErrorDetailText("first", "second", std::nullopt), "first\nsecond");
    EXPECT_EQ(ErrorDetailText("first", "second", 1603), "first\nsecond\n\nError code: 1603");
    EXPECT_EQ(ErrorDetailText("a", "b", -1), "a\nb\n\nError code: -1");
    SetCurrentLanguage(kDeDe);
    const std::string german = ErrorDetailText("a", "b", 5);
    // The label is read from the table, so rewording the German message does not break this test;
    // the single blank after it is what is being checked.
    EXPECT_EQ(german, "a\nb\n\n" + std::string(LocalizedText(36)) + " 5");
    // After a full-width colon no blank follows; Arabic isolates the code.
    SetCurrentLanguage(kJaJp);
    EXPECT_EQ(ErrorDetailText("a", "b", -5), "a\nb\n\n\u30A8\u30E9\u30FC\u30B3\u30FC\u30C9\uFF1A-5");
    SetCurrentLanguage(kArEg);
    // U+2066 opens a left-to-right isolate and U+2069 closes it, with a left-to-right mark U+200E
    // just inside each end. In right-to-left text a bare minus sign could be drawn on the other
    // side of its digits.
    EXPECT_EQ(ErrorDetailText("a", "b", -5), "a\nb\n\n" + std::string(LocalizedText(36)) + " \u2066\u200E-5\u200E\u2069");
}

TEST_F(LanguageTest, LabelledValueWritesTheColonAsTheLanguageDoes) {
    struct Case {
        std::size_t language;
        const char* expected;
    };
    // The colon depends on the language: French puts a no-break space before it, Chinese uses the
    // full-width colon with no blank after it, and Arabic isolates the value but leaves the colon
    // and blank outside.
    const Case cases[] = {
        {0, "Version: 16.0.3.1018"},
        {kDeDe, "Version: 16.0.3.1018"},
        {kFrFr, "Version\u00A0: 16.0.3.1018"},
        {kZhCn, "\u7248\u672C\uFF1A16.0.3.1018"},
        {kArEg, "\u0627\u0644\u0625\u0635\u062F\u0627\u0631: \u2066\u200E16.0.3.1018\u200E\u2069"},
    };
    for (const Case& c : cases) {
        SetCurrentLanguage(c.language);
        EXPECT_EQ(LabelledValue(LocalizedText(1), "16.0.3.1018"), c.expected) << kLanguageTags[c.language];
    }
    // A label that brings its own colon keeps it.
    SetCurrentLanguage(0);
    // The label already ends in a colon, so just the blank is added, not a second colon.
    EXPECT_EQ(LabelledValue("Error code:", "7"), "Error code: 7");
}

TEST_F(LanguageTest, ValuesAreIsolatedOnlyInRightToLeftLanguages) {
    // Runs in English, the state the fixture leaves behind, so the value goes in without isolates.
    EXPECT_EQ(InsertValue("on %2 now", "%2", "C:"), "on C: now");
    SetCurrentLanguage(kArEg);
    EXPECT_EQ(Isolated("C:"), "\u2066\u200EC:\u200E\u2069");
    // Every occurrence gets an isolate pair of its own, and the words between them stay outside.
    EXPECT_EQ(InsertValue("%1 and %1", "%1", "12"), "\u2066\u200E12\u200E\u2069 and \u2066\u200E12\u200E\u2069");
    const std::string label = ImageLabelText(78, "Baklava64");
    EXPECT_NE(label.find("\u2066\u200EAndroid\u00A016 (Beta)\u200E\u2069"), std::string::npos) << label;
}

TEST_F(LanguageTest, MegabytesUseTheGroupingAndTheLanguagesUnit) {
    NumberFormat format;  // en-US: groups of three with ","
    struct Case {
        std::size_t language;
        const char* unit;
    };
    const Case cases[] = {
        {0, "MB"}, {kDeDe, "MB"}, {kFrFr, "Mo"}, {kRuRu, "\u041C\u0411"}, {kJaJp, "MB"}, {kKoKr, "MB"},
        {kArEg, "\u0645\u064A\u063A\u0627\u0628\u0627\u064A\u062A"},
    };
    for (const Case& c : cases) {
        SetCurrentLanguage(c.language);
        EXPECT_EQ(MegabyteUnit(), c.unit) << kLanguageTags[c.language];
    }
    // Every language writes the same unit after both amounts of its download text.
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        const std::string detail = DownloadDetailText(17, 1, 2, 3, format);
        // The unit has to appear exactly twice, after the done and the total amount. One hit would
        // mean that a translation spells the unit differently in one place.
        EXPECT_EQ(Count(detail, MegabyteUnit()), 2u) << kLanguageTags[language] << ": " << detail;
    }
    SetCurrentLanguage(0);
    // Digits are grouped from the right: 931322 becomes 931 and 322.
    EXPECT_EQ(MegabytesText(931322, format), "931,322\u00A0MB");
    EXPECT_EQ(MegabytesText(0, format), "0\u00A0MB");
    EXPECT_EQ(MegabytesText(5120, format), "5,120\u00A0MB");
    SetCurrentLanguage(kFrFr);
    // The separator comes from the number format and the unit from the current language, so the
    // two are set separately.
    format.group = "\u202F";
    EXPECT_EQ(MegabytesText(931322, format), "931\u202F322\u00A0Mo");
    SetCurrentLanguage(kArEg);
    // The format still carries the narrow no-break space set for French, hence 5 U+202F 120. The
    // isolate encloses the number alone; the no-break space and the unit follow outside it.
    EXPECT_EQ(MegabytesText(5120, format), "\u2066\u200E5\u202F120\u200E\u2069\u00A0\u0645\u064A\u063A\u0627\u0628\u0627\u064A\u062A");
}

TEST_F(LanguageTest, DownloadDetailCountsMinutesAsTheLanguageDoes) {
    const NumberFormat format;
    // The arguments after the message index are the amount done, the total and the minutes.
    // English uses the same "min" for 1 and for 12.
    EXPECT_EQ(DownloadDetailText(17, 1536, 3072, 1, format), "1,536\u00A0MB of 3,072\u00A0MB, 1\u00A0min left");
    EXPECT_EQ(DownloadDetailText(17, 1, 2, 12, format), "1\u00A0MB of 2\u00A0MB, 12\u00A0min left");
    // Arabic: one minute, the dual, the plural from three to ten, the singular from
    // eleven on, by the last two digits.
    SetCurrentLanguage(kArEg);
    const std::string one = "\u062F\u0642\u064A\u0642\u0629 \u0648\u0627\u062D\u062F\u0629";
    const std::string two = "\u062F\u0642\u064A\u0642\u062A\u0627\u0646";
    const std::string plural = "\u062F\u0642\u0627\u0626\u0642";
    const std::string singular = "\u062F\u0642\u064A\u0642\u0629";
    struct Case {
        std::uint64_t minutes;
        std::string expected;
    };
    // 1 and 2 are written as words without digits, so they carry no isolate. 103 leaves 3 in its
    // last two digits and takes the plural; 100 leaves 0 and takes the singular, as 0 itself does.
    const Case cases[] = {
        {1, one},
        {2, two},
        {3, "\u2066\u200E3\u200E\u2069\u00A0" + plural},
        {10, "\u2066\u200E10\u200E\u2069\u00A0" + plural},
        {11, "\u2066\u200E11\u200E\u2069\u00A0" + singular},
        {99, "\u2066\u200E99\u200E\u2069\u00A0" + singular},
        {100, "\u2066\u200E100\u200E\u2069\u00A0" + singular},
        {103, "\u2066\u200E103\u200E\u2069\u00A0" + plural},
        {0, "\u2066\u200E0\u200E\u2069\u00A0" + singular},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MinutesText(c.minutes), c.expected) << c.minutes;
        // The Arabic text ends with the minutes, so ends_with shows that the full sentence uses
        // the same form as MinutesText.
        EXPECT_TRUE(DownloadDetailText(17, 5, 6, c.minutes, format).ends_with(c.expected)) << c.minutes;
    }
}

// The product name, and every amount with its unit, is joined by a no-break space
// in every language, so no line ends between them.
TEST(MessageTable, NamesAndAmountsAreJoined) {
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            const std::string_view cell = MessageCell(index, language);
            // Looks for the name with a plain blank in it; the no-break form does not match.
            EXPECT_EQ(cell.find("Nimbra Desktop"), std::string_view::npos) << kLanguageTags[language] << " " << index;
            for (const char* amount : {"%1 ", "{done} ", "{total} ", "{mins} ", "64 "}) {
                // "%1" stands for a size only in the four messages listed, so a plain blank after
                // it is accepted elsewhere. The other patterns are amounts wherever they occur.
                // The string_view makes this a comparison of text, not of pointers.
                const bool is_size = std::string_view(amount) != "%1 " || index == 28 || index == 29 ||
                                     index == 33 || index == 55;
                EXPECT_FALSE(is_size && cell.find(amount) != std::string_view::npos)
                    << kLanguageTags[language] << " " << index << " has \"" << amount << "\": " << cell;
            }
        }
    }
}

char32_t LastCodePoint(std::string_view text) {
    char32_t last = 0;
    // DecodeUtf8 moves pos past the character it reads, which is why the loop has no step of its
    // own. An empty text returns 0.
    for (std::size_t pos = 0; pos < text.size();) last = DecodeUtf8(text, pos);
    return last;
}

// Covers the whole Thai block, digits and signs as well as letters. The word-end mark U+200B lies
// outside it.
bool IsThaiCodePoint(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

// The Thai column is the Thai language file with word ends marked (U+200B) and
// nothing else changed; the marks come from the Thai word dictionary.
constexpr std::string_view kThaiSource[] = {
#include "look/lang/th_TH.inc"
};

TEST(MessageTable, ThaiWordsAreMarked) {
    for (std::size_t index = 0; index < kMessageCount; ++index) {
        // With the marks removed, the cell must equal the entry of the Thai language file byte for
        // byte, so a wording change has to be made in both places. The file has to supply an entry
        // for every message index.
        EXPECT_EQ(ReplaceAll(MessageCell(index, kThTh), "\u200B", ""), kThaiSource[index]) << index;
    }
    // The last word is followed by a mark too, not just the words inside the text.
    EXPECT_EQ(MessageCell(25, kThTh), "\u0E25\u0E2D\u0E07\u200B\u0E2D\u0E35\u0E01\u200B\u0E04\u0E23\u0E31\u0E49\u0E07\u200B");
    EXPECT_NE(MessageCell(37, kThTh).find("\u0E44\u0E1F\u0E25\u0E4C\u200B\u0E1A\u0E32\u0E07\u200B\u0E44\u0E1F\u0E25\u0E4C"),
              std::string_view::npos);
    // Every Thai text that ends in a Thai letter ends with a mark; no other language has any.
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        for (std::size_t index = 0; index < kMessageCount; ++index) {
            const std::string_view cell = MessageCell(index, language);
            if (language != kThTh) {
                EXPECT_EQ(cell.find("\u200B"), std::string_view::npos) << kLanguageTags[language] << " " << index;
            } else if (!cell.empty() && IsThaiCodePoint(LastCodePoint(cell))) {
                ADD_FAILURE() << "Thai " << index << " ends in a letter without a mark: " << cell;
            }
        }
    }
}

}  // namespace
}  // namespace nmb
