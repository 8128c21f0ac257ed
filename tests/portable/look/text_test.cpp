#include "look/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace nmb {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A monospaced measure: every character is one unit wide, whatever the size.
float CharCount(std::string_view text) {
    float count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        DecodeUtf8(text, pos);
        ++count;
    }
    return count;
}

// Makes the message of a fatal error visible to a death test.
void PrintFatalErrorOnTerminate() {
    std::set_terminate([] {
        const auto error = TakeFatalError();
        std::fprintf(stderr, "fatal: %s\n", error && error->message ? error->message->c_str() : "?");
        std::abort();
    });
}

const MeasureTextFn kMono = [](std::string_view text, float, std::uint16_t) { return CharCount(text); };

std::vector<std::string> Wrap(std::string_view text, float width, bool break_long_words) {
    return WrapText(text, 14, 400, width, break_long_words, kMono);
}

std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
}

std::vector<char32_t> CodePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(DecodeUtf8(text, pos));
    return out;
}

TEST(BreakPieces, FollowsTheLatinCjkAndThaiRules) {
    struct Case {
        const char* text;
        std::vector<std::string_view> pieces;
    };
    const Case cases[] = {
        {"Hello big world", {"Hello ", "big ", "world"}},
        {"two  blanks", {"two ", " ", "blanks"}},
        {" lead", {" ", "lead"}},
        {"don't-stop.now", {"don't-stop.now"}},
        // A word character next to an ideograph allows a break; punctuation does not.
        {"ab漢字cd", {"ab", "漢", "字", "cd"}},
        {"(漢).", {"(漢).", }},
        {"é漢", {"é", "漢"}},      // alphabetic above U+00A9
        {"ª漢", {"ª", "漢"}},      // U+00AA is alphabetic
        {"©漢", {"©漢"}},          // U+00A9 is neither alphabetic nor numeric
        {"²漢", {"²", "漢"}},      // numeric above U+00B1
        {"ب漢", {"ب", "漢"}},      // Arabic letters are word characters
        {"ก漢", {"ก漢"}},          // Thai is not a word character
        // Kinsoku: no break after an opening bracket, none before small kana,
        // closing brackets, the prolonged sound mark or the full stop.
        {"「ネット」。", {"「ネッ", "ト」。"}},
        {"ちょっと、", {"ちょっ", "と、"}},
        {"データ（ベ", {"デー", "タ", "（ベ"}},
        {"ｶｯｺ", {"ｶｯ", "ｺ"}},
        // Thai: marks stay with the character before, leading vowels with the one after.
        {"สวัสดีครับ", {"ส", "วั", "ส", "ดี", "ค", "รั", "บ"}},
        {"เมือง", {"เมื", "อ", "ง"}},
        {"ไทย", {"ไท", "ย"}},
        {"น้ำ", {"น้ำ"}},
        {"ไทย ok", {"ไท", "ย ", "ok"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(BreakPieces(c.text), ElementsAreArray(c.pieces)) << c.text;
    }
}

TEST(BreakPieces, InvalidUtf8KeepsEveryByte) {
    const std::string text = "a\xff\xe3\x81 \xe3\x81\x82\xc0\x80";
    std::string joined;
    for (std::string_view piece : BreakPieces(text)) joined += piece;
    EXPECT_EQ(joined, text);
}

TEST(WrapText, HelloWorldKeepsTheBlankOnTheFirstLine) {
    EXPECT_THAT(Wrap("Hello world", 6, false), ElementsAre("Hello ", "world"));
    EXPECT_THAT(Wrap("Hello world", 11, false), ElementsAre("Hello world"));
    EXPECT_THAT(Wrap("Hello world", 5, false), ElementsAre("Hello ", "world"));
}

TEST(WrapText, LineFeedsMakeParagraphs) {
    EXPECT_THAT(Wrap("a\n\nb", 10, false), ElementsAre("a", "", "b"));
    EXPECT_THAT(Wrap("a\n", 10, false), ElementsAre("a", ""));
    EXPECT_THAT(Wrap("", 10, false), ElementsAre(""));
    EXPECT_THAT(Wrap("one two\nthree", 4, false), ElementsAre("one ", "two", "three"));
}

TEST(WrapText, LongUrlIsSplitOnlyWhenAsked) {
    const std::string url = "https://cdn.nimbradesktop.com/downloads/16.0.3.1018/NimbraSetup.exe";
    ASSERT_EQ(url.size(), 67u);
    EXPECT_THAT(Wrap("See " + url + " now", 20, false), ElementsAre("See ", url + " ", "now"));
    EXPECT_THAT(Wrap("See " + url + " now", 20, true),
                ElementsAre("See ", url.substr(0, 20), url.substr(20, 20), url.substr(40, 20),
                            url.substr(60) + " now"));
    // Width below one character: still one character per line, nothing lost.
    EXPECT_THAT(Wrap("abc", 0.5f, true), ElementsAre("a", "b", "c"));
}

TEST(WrapText, JapaneseWrapsBetweenCharactersWithKinsoku) {
    const std::string text =
        "「ネットワーク」に接続できませんでした。ダウンロードを再試行してください、ちょっと待ってね。";
    const std::set<char32_t> never_first = {0x3001, 0x3002, 0x30C3, 0x30FC, 0x3063, 0x300D};
    for (float width = 1; width <= 48; ++width) {
        const auto lines = Wrap(text, width, false);
        EXPECT_EQ(Join(lines), text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto chars = CodePoints(lines[i]);
            ASSERT_FALSE(chars.empty()) << "width " << width;
            if (i > 0) {
                EXPECT_FALSE(never_first.contains(chars.front())) << "width " << width << ": " << lines[i];
            }
            if (i + 1 < lines.size()) {
                EXPECT_NE(chars.back(), 0x300Cu) << "width " << width << ": " << lines[i];
            }
            // No piece of this text is longer than three characters.
            if (width >= 3) {
                EXPECT_LE(chars.size(), width) << lines[i];
            }
        }
    }
    EXPECT_THAT(Wrap("「ネットワーク」に接続。", 4, false),
                ElementsAre("「ネット", "ワーク」", "に接続。"));
}

TEST(WrapText, ThaiNeverStartsWithAMarkNorEndsWithALeadingVowel) {
    const std::string text = "สวัสดีครับ ยินดีต้อนรับสู่เมืองไทย กำลังดาวน์โหลด";
    for (float width = 1; width <= 40; ++width) {
        const auto lines = Wrap(text, width, false);
        EXPECT_EQ(Join(lines), text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto chars = CodePoints(lines[i]);
            const char32_t first = chars.front();
            const char32_t last = chars.back();
            EXPECT_FALSE((first >= 0x0E2F && first <= 0x0E3A) || (first >= 0x0E45 && first <= 0x0E4E))
                << "width " << width << ": " << lines[i];
            EXPECT_FALSE(last >= 0x0E40 && last <= 0x0E44) << "width " << width << ": " << lines[i];
        }
    }
    EXPECT_THAT(Wrap("สวัสดีครับ", 3, false), ElementsAre("สวั", "สดี", "ครั", "บ"));
}

TEST(WrapText, MeasuresWithTheGivenSizeAndWeight) {
    std::set<std::tuple<float, int>> seen;
    const MeasureTextFn recording = [&](std::string_view text, float size, std::uint16_t weight) {
        seen.insert({size, weight});
        return CharCount(text);
    };
    WrapText("some words here", 24, 600, 6, true, recording);
    EXPECT_EQ(seen, (std::set<std::tuple<float, int>>{{24.f, 600}}));
}

TEST(SingleLine, ReturnsTheFirstLineAndStopsWithoutOne) {
    EXPECT_EQ(SingleLine({"only"}), "only");
    EXPECT_DEATH(
        {
            PrintFatalErrorOnTerminate();
            SingleLine({});
        },
        "fatal: one line");
}

TEST(EllipsizeEnd, ShortensAtTheEnd) {
    struct Case {
        const char* text;
        float width;
        const char* expected;
    };
    const Case cases[] = {
        {"Hello world", 11, "Hello world"},
        {"Hello world", 5, "Hell…"},
        {"Hello world", 1, "…"},
        {"Hello world", 0.5f, "…"},
        {"日本語テキスト", 3, "日本…"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EllipsizeEnd(c.text, 14, 400, c.width, kMono), c.expected) << c.text << " " << c.width;
    }
}

TEST(EllipsizePathMiddle, KeepsTheLastComponent) {
    struct Case {
        const char* path;
        float width;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Nimbra\\setup.exe", 40, "C:\\Program Files\\Nimbra\\setup.exe"},
        {"C:\\Program Files\\Nimbra\\setup.exe", 20, "C:\\Progra…\\setup.exe"},
        {"C:\\Program Files\\Nimbra\\setup.exe", 11, "…\\setup.exe"},
        // The last component alone is too wide: it is shortened at its end.
        {"C:\\Program Files\\Nimbra\\setup.exe", 5, "…\\se…"},
        // No backslash: shortened at the end.
        {"/opt/nimbra/data", 8, "/opt/ni…"},
        {"D:\\Données\\Nimbra", 16, "D:\\Donné…\\Nimbra"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EllipsizePathMiddle(c.path, c.width, kMono), c.expected) << c.path << " " << c.width;
    }
}

TEST(EllipsizePathMiddle, MeasuresAtSize12Regular) {
    std::set<std::tuple<float, int>> seen;
    const MeasureTextFn recording = [&](std::string_view text, float size, std::uint16_t weight) {
        seen.insert({size, weight});
        return CharCount(text);
    };
    EllipsizePathMiddle("C:\\a\\very\\long\\folder\\name", 8, recording);
    EllipsizePathMiddle("no-backslash-here", 8, recording);
    EXPECT_EQ(seen, (std::set<std::tuple<float, int>>{{12.f, 400}}));
}

TEST(WidestLine, CountsAndMeasures) {
    const LineExtent none = WidestLine({}, 12, 400, kMono);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.width, 0.f);
    const LineExtent some = WidestLine({"ab", "abcd", ""}, 12, 400, kMono);
    EXPECT_EQ(some.count, 3u);
    EXPECT_EQ(some.width, 4.f);
}

TEST(PercentText, TwoDecimalsWithTheLocaleSeparator) {
    struct Case {
        double value;
        const char* separator;
        const char* expected;
    };
    const Case cases[] = {
        {100, ".", "100.00%"}, {42.5, ",", "42,50%"},   {0, ".", "0.00%"},
        {33.333, ",", "33,33%"}, {99.999, ".", "100.00%"}, {7.006, ".", "7.01%"},
        {42.5, "\u066B", "42\u066B50%"},  // Arabic decimal separator, two bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentText(c.value, c.separator), c.expected) << c.value;
    }
}

TEST(BoxTextArea, InsideBorderAndPadding) {
    EXPECT_EQ(BoxTextArea({10, 20, 300, 100}), (LayoutRect{31, 31, 258, 76}));
}

}  // namespace
}  // namespace nmb
