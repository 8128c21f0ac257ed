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
        // Thai breaks between character clusters (see below), and not towards Latin.
        {"ไทย ok", {"ไท", "ย ", "ok"}},
        {"ok ไทย", {"ok ", "ไท", "ย"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(BreakPieces(c.text), ElementsAreArray(c.pieces)) << c.text;
    }
}

// Thai lines break between character clusters: a consonant keeps the vowels and
// tone marks written around it, the vowel parts written after it (อ of เ-อ and
// เ-ือ, ย of เ-ีย), the final consonant that ั, ื and ็ call for, and a consonant
// silenced by ์. Texts from the message table, with the breaks the rule of marks
// and leading vowels alone allowed.
// Thai text split only by the rule of marks and leading vowels: a break between
// any two Thai characters unless a mark follows or a leading vowel precedes.
std::vector<std::string> MarkRulePieces(std::string_view text) {
    auto mark = [](char32_t c) { return (c >= 0x0E2F && c <= 0x0E3A) || (c >= 0x0E45 && c <= 0x0E4E); };
    auto leading = [](char32_t c) { return c >= 0x0E40 && c <= 0x0E44; };
    std::vector<std::string> pieces;
    char32_t prev = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = DecodeUtf8(text, pos);
        if (pieces.empty() || (!mark(c) && !leading(prev))) pieces.emplace_back();
        pieces.back().append(text.substr(start, pos - start));
        prev = c;
    }
    return pieces;
}

TEST(BreakPieces, ThaiKeepsCharacterClustersWhole) {
    struct Case {
        const char* text;
        std::vector<std::string_view> pieces;
        std::vector<std::string_view> before;  // marks and leading vowels only
    };
    const Case cases[] = {
        {"เป็น", {"เป็น"}, {"เป็", "น"}},                                       // in message 45
        {"เปิด", {"เปิด"}, {"เปิ", "ด"}},                                       // 86 "Open"
        {"ยกเลิก", {"ย", "ก", "เลิก"}, {"ย", "ก", "เลิ", "ก"}},                  // 26 "Cancel"
        {"เปลี่ยน", {"เปลี่ย", "น"}, {"เป", "ลี่", "ย", "น"}},                    // 4 "Change"
        {"เวอร์ชัน", {"เวอร์", "ชัน"}, {"เว", "อ", "ร์", "ชั", "น"}},             // 1 "Version"
        {"อัปเดตเลย", {"อัป", "เด", "ต", "เล", "ย"}, {"อั", "ป", "เด", "ต", "เล", "ย"}},  // 46 "Update now"
        {"พื้นที่ที่ต้องใช้", {"พื้น", "ที่", "ที่", "ต้", "อ", "ง", "ใช้"},           // 9 "Space required"
         {"พื้", "น", "ที่", "ที่", "ต้", "อ", "ง", "ใช้"}},
        {"กำลังดาวน์โหลด", {"กำ", "ลัง", "ดา", "วน์", "โห", "ล", "ด"},           // 14 "Downloading"
         {"กำ", "ลั", "ง", "ดา", "ว", "น์", "โห", "ล", "ด"}},
        {"สวัสดีครับ", {"ส", "วัส", "ดี", "ค", "รับ"}, {"ส", "วั", "ส", "ดี", "ค", "รั", "บ"}},
        {"เมือง", {"เมือ", "ง"}, {"เมื", "อ", "ง"}},
        {"ไทย", {"ไท", "ย"}, {"ไท", "ย"}},
        {"น้ำ", {"น้ำ"}, {"น้ำ"}},
        // Thai digits and signs have no cluster: the rule of marks alone holds.
        {"๑๒ฯ", {"๑", "๒ฯ"}, {"๑", "๒ฯ"}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(BreakPieces(c.text), ElementsAreArray(c.pieces)) << c.text;
        EXPECT_THAT(MarkRulePieces(c.text), ElementsAreArray(c.before)) << c.text;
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
    EXPECT_THAT(Wrap("สวัสดีครับ", 3, false), ElementsAre("ส", "วัส", "ดีค", "รับ"));
}

// Message 45 at every width: "เป็น" is never split, whatever the line length.
TEST(WrapText, ThaiNeverSplitsACluster) {
    const std::string text = "ติดตั้ง Nimbra Desktop %1 ไว้แล้ว ดำเนินการต่อเพื่ออัปเดตเป็น %2";
    const std::size_t cluster = text.find("เป็น");
    ASSERT_NE(cluster, std::string::npos);
    for (float width = 1; width <= 60; ++width) {
        const auto lines = Wrap(text, width, false);
        EXPECT_EQ(Join(lines), text);
        std::size_t at = 0;
        for (const std::string& line : lines) {
            at += line.size();
            EXPECT_FALSE(at > cluster && at < cluster + std::string_view("เป็น").size()) << "width " << width;
        }
    }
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
