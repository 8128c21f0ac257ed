#include "base/text.hpp"

#include <gtest/gtest.h>

namespace nmb {
namespace {

TEST(Utf8Lossy, OneReplacementPerMaximalInvalidPart) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"a\x80" "b", "a" + r + "b"},
        {"\x80\x80", r + r},
        {"\xE2\x82", r},                       // a truncated three-byte sequence
        {"\xE2\x82" "A", r + "A"},
        {"\xE0\x80\x80", r + r + r},           // overlong: E0 needs A0..BF next
        {"\xED\xA0\x80", r + r + r},           // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
        {"\xF0\x9F\x98", r},                   // a truncated emoji
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", r + r},
        {"\xFF", r},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8Lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf16, SurrogatesAndRoundTrip) {
    const std::string text = "Donn\xC3\xA9" "es \xE6\x95\xB0 \xF0\x9F\x98\x80";
    EXPECT_EQ(FromUtf16Lossy(ToUtf16(text)), text);
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(FromUtf16Lossy(std::u16string_view(lone, 4)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(FromUtf16Strict(std::u16string_view(lone, 4)), std::nullopt);
    EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
}

// Only whole, valid white-space characters are trimmed; a byte that is not part
// of one stays, and so does everything between it and the other end.
TEST(Text, TrimWhiteSpace) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\xE3\x80\x80 a b\t\xC2\xA0", "a b"},     // ideographic space, no-break space
        {"\xC2\x85" "a\xE2\x80\xA9", "a"},           // next line, paragraph separator
        {" \xE2\x80\x8B ", "\xE2\x80\x8B"},         // a zero-width space is no white space
        {" \x80 ", "\x80"},                           // a stray continuation byte between blanks
        {"a \x80", "a \x80"},
        {"\x80 a", "\x80 a"},
        {"\x80", "\x80"},
        {" \x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
        {"a\xA0", "a\xA0"},                           // the second byte of U+00A0 without its first
        {"a \xC2", "a \xC2"},                         // the first byte of U+00A0 without its second
        {"a\xE3\x80", "a\xE3\x80"},                   // U+3000 cut short
        {"a\x80\x80", "a\x80\x80"},                   // the end of U+3000 without its lead byte
        {"\xE2\x80\x80" "a\xE2\x80\x80", "a"},      // U+2000 at both ends
        {"a\xC0\xA0", "a\xC0\xA0"},                   // an overlong blank is no blank
        {"\xF0\x80\x80\xA0 a", "\xF0\x80\x80\xA0 a"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimWhiteSpace(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Text, TrimAndNumbers) {
    EXPECT_EQ(ParseU64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(ParseU64("18446744073709551616"), std::nullopt);
    EXPECT_EQ(ParseU32("++1"), std::nullopt);
    EXPECT_EQ(ParseU32("1 "), std::nullopt);
}

}  // namespace
}  // namespace nmb
