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

TEST(Text, TrimAndNumbers) {
    EXPECT_EQ(TrimWhiteSpace("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
    EXPECT_EQ(TrimWhiteSpace(" \xE2\x80\x8B "), "\xE2\x80\x8B");  // a zero-width space is no white space
    EXPECT_EQ(ParseU64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(ParseU64("18446744073709551616"), std::nullopt);
    EXPECT_EQ(ParseU32("++1"), std::nullopt);
    EXPECT_EQ(ParseU32("1 "), std::nullopt);
}

}  // namespace
}  // namespace nmb
