/*
 * Pins the exact text that Format, Quoted and OptionalForm produce, escapes included, since other
 * tests compare whole log lines and error texts built with them.
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

namespace nmb {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
    EXPECT_EQ(Format("{:02}:{:02}:{:02}.{:03} {}", 9, 5, 3, 7, "x"), "09:05:03.007 x");
    EXPECT_EQ(Format("{} failed: NTSTATUS {:#x}", "BCryptOpen", 0xC0000225u), "BCryptOpen failed: NTSTATUS 0xc0000225");
    EXPECT_EQ(Format("exiting {}", -1), "exiting -1");
    EXPECT_EQ(Format("{:04}{:02}", 2026, 1), "202601");
    EXPECT_EQ(Format("{{}} {}", 1), "{} 1");
}

TEST(Format, QuotedForm) {
    EXPECT_EQ(Quoted("C:\\Program Files\\Nimbra_vanta"), "\"C:\\\\Program Files\\\\Nimbra_vanta\"");
    EXPECT_EQ(Quoted("a\"b\t\r\n"), "\"a\\\"b\\t\\r\\n\"");
    // The length is passed because the text starts with a null byte, at which a plain literal
    // would end.
    EXPECT_EQ(Quoted(std::string_view("\0\x01\x7f", 3)), "\"\\0\\u{1}\\u{7f}\"");
    // C2 85 is the control character U+0085 and gets escaped, while the letter C3 A9 keeps its two
    // bytes.
    EXPECT_EQ(Quoted("\xc2\x85 \xc3\xa9"), "\"\\u{85} \xc3\xa9\"");
}

TEST(Format, OptionalForm) {
    EXPECT_EQ(OptionalForm(std::nullopt), "None");
    EXPECT_EQ(OptionalForm(std::string("C:\\x")), "Some(\"C:\\\\x\")");
}

}  // namespace
}  // namespace nmb
