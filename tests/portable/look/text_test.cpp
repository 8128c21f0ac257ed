#include "look/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A monospaced measure: every character is one unit wide, whatever the size, except
// the zero width space that marks Thai word ends, which the window never draws.
float CharCount(std::string_view text) {
    float count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (DecodeUtf8(text, pos) != 0x200B) ++count;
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
        // Thai breaks only after the marks at its word ends (U+200B), and not
        // towards Latin.
        {"ไทย ok", {"ไทย ", "ok"}},
        {"ok ไทย", {"ok ", "ไทย"}},
        {"ลอง\u200Bอีก\u200Bครั้ง", {"ลอง\u200B", "อีก\u200B", "ครั้ง"}},
        {"ไฟล์\u200Bบาง\u200Bไฟล์\u200B", {"ไฟล์\u200B", "บาง\u200B", "ไฟล์\u200B"}},
        {"กำลังดาวน์โหลด", {"กำลังดาวน์โหลด"}},
        // No-break spaces join a name or a number and its unit.
        {"Nimbra\u00A0Desktop is", {"Nimbra\u00A0Desktop ", "is"}},
        {"of 12\u00A0GB free", {"of ", "12\u00A0GB ", "free"}},
        {"12\u00A0GB 可用", {"12\u00A0GB ", "可", "用"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(BreakPieces(c.text), ElementsAreArray(c.pieces)) << c.text;
    }
}

// A Thai word wider than the line is split between character clusters: a consonant
// keeps the vowels and tone marks written around it, the vowel parts written after
// it (อ of เ-อ and เ-ือ, ย of เ-ีย), the final consonant that ั, ื and ็ call for,
// and a consonant silenced by ์. Texts from the message table, with the breaks the
// rule of marks and leading vowels alone allowed.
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

TEST(WrapText, LongThaiWordKeepsCharacterClustersWhole) {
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
        // Narrower than any cluster: one cluster per line.
        EXPECT_THAT(Wrap(c.text, 0.5f, true), ElementsAreArray(c.pieces)) << c.text;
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

TEST(WrapText, LongThaiWordNeverStartsWithAMarkNorEndsWithALeadingVowel) {
    const std::string text = "สวัสดีครับ ยินดีต้อนรับสู่เมืองไทย กำลังดาวน์โหลด";
    for (float width = 1; width <= 40; ++width) {
        const auto lines = Wrap(text, width, true);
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
    EXPECT_THAT(Wrap("สวัสดีครับ", 3, true), ElementsAre("ส", "วัส", "ดีค", "รับ"));
    // Without splitting long words a Thai word stays whole, wider or not.
    EXPECT_THAT(Wrap("สวัสดีครับ", 3, false), ElementsAre("สวัสดีครับ"));
}

// Message 24 as the table has it, its words marked: at every width a line ends
// only at a mark or a blank, unless it holds a single word wider than the line.
TEST(WrapText, ThaiBreaksOnlyAtWordEnds) {
    const std::string text =
        "เกิด\u200Bข้อ\u200Bผิดพลาด\u200Bขณะ\u200Bดาวน์โหลด Nimbra\u00A0Desktop โปรด\u200Bตรวจสอบ\u200Bการ"
        "\u200Bเชื่อม\u200Bต่อ\u200Bอินเทอร์เน็ต\u200Bแล้ว\u200Bลอง\u200Bอีก\u200Bครั้ง\u200B";
    const std::vector<std::string_view> words = BreakPieces(text);
    for (float width = 1; width <= 80; ++width) {
        const auto lines = Wrap(text, width, true);
        EXPECT_EQ(Join(lines), text);
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            const bool at_word_end = line.ends_with("\u200B") || line.ends_with(" ");
            const bool inside_wide_word = std::any_of(words.begin(), words.end(), [&](std::string_view w) {
                const std::size_t start = static_cast<std::size_t>(w.data() - text.data());
                return CharCount(w) > width && start <= at && at + line.size() <= start + w.size();
            });
            EXPECT_TRUE(at_word_end || inside_wide_word) << "width " << width << ": " << line;
            at += line.size();
        }
    }
}

// A name or a number with its unit, joined by no-break spaces, is never split at
// them while it fits on a line.
TEST(WrapText, NoBreakSpacesHold) {
    const std::string text = "Nimbra\u00A0Desktop requires at least 12\u00A0GB of free space on C: to install.";
    for (float width = 15; width <= 60; ++width) {
        for (const std::string& line : Wrap(text, width, true)) {
            EXPECT_FALSE(line.ends_with("Nimbra\u00A0") || line.starts_with("Desktop") || line.ends_with("12\u00A0") ||
                         line.starts_with("GB"))
                << "width " << width << ": " << line;
        }
    }
}

// Message 45 at every width: "เป็น" is never split, whatever the line length.
TEST(WrapText, LongThaiWordNeverSplitsACluster) {
    const std::string text = "ติดตั้ง Nimbra Desktop %1 ไว้แล้ว ดำเนินการต่อเพื่ออัปเดตเป็น %2";
    const std::size_t cluster = text.find("เป็น");
    ASSERT_NE(cluster, std::string::npos);
    for (float width = 1; width <= 60; ++width) {
        const auto lines = Wrap(text, width, true);
        EXPECT_EQ(Join(lines), text);
        std::size_t at = 0;
        for (const std::string& line : lines) {
            at += line.size();
            EXPECT_FALSE(at > cluster && at < cluster + std::string_view("เป็น").size()) << "width " << width;
        }
    }
}

// The last line of a Chinese or Japanese paragraph never holds only one or two
// characters while the line before could give it one more: "…驱动器。" keeps "动"
// with "器。".
TEST(WrapText, ChineseLastLineIsNeverOneOrTwoCharactersAlone) {
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"\u5B89\u88C5\u5230\u5176\u4ED6\u9A71\u52A8\u5668\u3002", 7,  // 安装到其他驱动器。
         {"\u5B89\u88C5\u5230\u5176\u4ED6\u9A71", "\u52A8\u5668\u3002"}},
        {"\u5B89\u88C5\u5230\u5176\u4ED6\u9A71\u52A8\u5668\u3002", 6,
         {"\u5B89\u88C5\u5230\u5176\u4ED6\u9A71", "\u52A8\u5668\u3002"}},  // three left already
        {"\u5B89\u88C5\u5230\u5668\u3002", 4, {"\u5B89\u88C5", "\u5230\u5668\u3002"}},
        {"abc \u5668\u3002", 4, {"abc ", "\u5668\u3002"}},  // nothing wide to take along
        {"ab\u5668\u3002", 2, {"ab", "\u5668\u3002"}},       // a Latin word stays whole
    };
    for (const Case& c : cases) {
        EXPECT_THAT(Wrap(c.text, c.width, false), ElementsAreArray(c.lines)) << c.text << " at " << c.width;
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

TEST(PercentText, TwoDecimalsInTheLocalePattern) {
    struct Case {
        double value;
        const char* separator;
        int pattern;
        const char* expected;
    };
    const Case cases[] = {
        {100, ".", 1, "100.00%"},  {42.5, ",", 1, "42,50%"},   {0, ".", 1, "0.00%"},
        {33.333, ",", 1, "33,33%"}, {99.999, ".", 1, "100.00%"}, {7.006, ".", 1, "7.01%"},
        {42.5, "\u066B", 1, "42\u066B50%"},  // Arabic decimal separator, two bytes
        // German and French put a (no-break) blank before the sign, Turkish the sign first.
        {42.5, ",", 0, "42,50\u00A0%"},  {42.5, ",", 2, "%42,50"},  {42.5, ",", 3, "%\u00A042,50"},
        {42.5, ".", 7, "42.50%"},         // an unknown pattern: the sign after the number
        {-3, ".", 1, "-3.00%"},           {-0.001, ".", 1, "0.00%"},  {140, ",", 0, "140,00\u00A0%"},
        {std::nan(""), ".", 1, "0.00%"},  {1e300, ".", 1, "1000000000000000.00%"},
    };
    for (const Case& c : cases) {
        NumberFormat format;
        format.decimal = c.separator;
        format.percent_pattern = c.pattern;
        EXPECT_EQ(PercentText(c.value, format), c.expected) << c.value << " pattern " << c.pattern;
    }
}

TEST(GroupedDecimal, FollowsTheLocaleGrouping) {
    struct Case {
        const char* grouping;
        const char* separator;
        std::uint64_t value;
        const char* expected;
    };
    const Case cases[] = {
        {"3;0", ",", 931322, "931,322"},        {"3;0", ".", 3072, "3.072"},
        {"3;0", "\u202F", 1234567, "1\u202F234\u202F567"},  // French: narrow no-break space
        {"3;0", ",", 999, "999"},               {"3;0", ",", 0, "0"},
        {"3;0", ",", 18446744073709551615u, "18,446,744,073,709,551,615"},
        {"3;2;0", ",", 123456789, "12,34,56,789"},  // Indian grouping
        {"3", ",", 1234567, "1234,567"},           // no repeat
        {"3;2", ",", 123456789, "1234,56,789"},
        {"0", ",", 1234567, "1234567"},            // no grouping at all
        {"", ",", 1234567, "1,234,567"},           // unreadable: groups of three
        {"x;0", ",", 1234567, "1,234,567"},
        {"3;0", "", 931322, "931322"},             // an empty separator
    };
    for (const Case& c : cases) {
        NumberFormat format;
        ParseGrouping(c.grouping, format);
        format.group = c.separator;
        EXPECT_EQ(GroupedDecimal(c.value, format), c.expected) << c.grouping << " " << c.value;
    }
}

TEST(BoxTextArea, InsideBorderAndPadding) {
    EXPECT_EQ(BoxTextArea({10, 20, 300, 100}), (LayoutRect{31, 31, 258, 76}));
}

}  // namespace
}  // namespace nmb
