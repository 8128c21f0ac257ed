/*
 * Checks the parser for the download pins, a text with one field per line: a name followed by its
 * values. Pins builds a valid text that a test can extend or cut, and ErrorOf reduces a parse to
 * its error message or to "<ok>". The tests cover the accepted spellings, the exact message for
 * each kind of bad line, the order in which missing fields are reported, and the separate entry
 * point for the text compiled into the program.
 */
#include "manifest/pins.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nmb {
namespace {

const std::string kHash = "3f9c2a7e51d84b06a9e3c1f27d5b8e40";
// Valid by its form alone, 64 lowercase hex digits; the parser has no file to compare it with.
const std::string kSha = std::string(64, 'a');

// Holds the required fields and leaves out the optional archive and minos. Each line ends in a
// line feed, so extra starts a field of its own.
std::string Pins(const std::string& extra = "", bool with_installer = true) {
    std::string text = "version 16.0.3.1018\nhash " + kHash + "\nimage Baklava64\n";
    if (with_installer) text += "installer x64/Nimbra-Installer.exe 12 " + kSha + "\n";
    return text + extra;
}

std::string ErrorOf(const std::string& text) {
    auto result = ParsePins(text);
    return result ? std::string("<ok>") : result.error();
}

TEST(Pins, ParsesTheBuildsPins) {
    // Blanks before and between values, a CR LF, an empty line, a plus sign before the length and
    // a last line without a line feed are all accepted.
    auto pins = ParsePins("  version 16.0.3.1018\r\n\r\nhash   " + kHash +
                          "\nimage Baklava64\ninstaller x64//Nimbra-Installer.exe +12 " + kSha +
                          "\narchive a/./b.zip 18446744073709551615 " + kSha + "\nminos 13.1.2");
    ASSERT_TRUE(pins) << pins.error();
    EXPECT_EQ(pins->version, "16.0.3.1018");
    EXPECT_EQ(pins->hash, kHash);
    EXPECT_EQ(pins->image, "Baklava64");
    // The path is kept as written; the doubled slash is neither refused nor folded.
    EXPECT_EQ(pins->installer.path, "x64//Nimbra-Installer.exe");
    EXPECT_EQ(pins->installer.length, 12u);
    EXPECT_EQ(pins->installer.sha256, kSha);
    // ASSERT_TRUE ends the test if the optional is empty, before the next line dereferences it.
    ASSERT_TRUE(pins->archive);
    EXPECT_EQ(pins->archive->length, 18446744073709551615ull);
    EXPECT_EQ(pins->minos, "13.1.2");
}

// The texts hold just the lines at fault and lack other required fields. Their own errors must
// still come out, so lines are judged while reading and missing fields after the last line. Quoted
// values are escaped: the single backslash in x64\a.exe appears doubled in the message.
TEST(Pins, ErrorMessages) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"hash ABC", "pins field \"hash\": \"ABC\" is not 32 lowercase hex digits"},
        {"hash " + std::string(32, 'A'), "pins field \"hash\": \"" + std::string(32, 'A') + "\" is not 32 lowercase hex digits"},
        {"version a b", "pins field \"version\" takes exactly one value"},
        {"version", "pins field \"version\" takes exactly one value"},
        {"image Bak-lava", "pins field \"image\": \"Bak-lava\" is not ASCII letters and digits"},
        {"image a b", "pins field \"image\" takes exactly one value"},
        {"installer a 1", "pins field \"installer\" takes a path, a length and a sha256"},
        {"installer ../a.exe 1 " + kSha, "pins field \"installer\": path \"../a.exe\" is not a plain relative path"},
        {"installer /a.exe 1 " + kSha, "pins field \"installer\": path \"/a.exe\" is not a plain relative path"},
        {"installer x64\\a.exe 1 " + kSha, "pins field \"installer\": path \"x64\\\\a.exe\" is not a plain relative path"},
        {"installer a.exe -12 " + kSha, "pins field \"installer\": length \"-12\" is not a number"},
        {"installer a.exe + " + kSha, "pins field \"installer\": length \"+\" is not a number"},
        {"installer a.exe 12a " + kSha, "pins field \"installer\": length \"12a\" is not a number"},
        {"installer a.exe 18446744073709551616 " + kSha,
         "pins field \"installer\": length \"18446744073709551616\" is not a number"},
        {"installer a.exe 1 " + std::string(64, 'A'),
         "pins field \"installer\": \"" + std::string(64, 'A') + "\" is not 64 lowercase hex digits"},
        {"archive a.exe 1 abc", "pins field \"archive\": \"abc\" is not 64 lowercase hex digits"},
        {"minos 13", "pins field \"minos\": \"13\" is not a macOS version (X.Y or X.Y.Z)"},
        {"minos 13.1.2.4", "pins field \"minos\": \"13.1.2.4\" is not a macOS version (X.Y or X.Y.Z)"},
        {"minos 13..1", "pins field \"minos\": \"13..1\" is not a macOS version (X.Y or X.Y.Z)"},
        {"# comment", "unknown pins field \"#\""},
        {"Version 1", "unknown pins field \"Version\""},
        {"version 1\nversion 2", "pins field \"version\" appears twice"},
        // A malformed repetition reports its format error, not the repetition.
        {"version 1\nversion 2 3", "pins field \"version\" takes exactly one value"},
        // A stray byte after the last blank is a value of its own, not white space.
        {"version 1 \x80", "pins field \"version\" takes exactly one value"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
}

// Several fields are absent in the later rows, and the first in the order version, hash, installer
// is named. The second text lacks version and installer and reports version.
TEST(Pins, MissingFieldsInOrder) {
    EXPECT_EQ(ErrorOf(Pins("", false)), "pins field \"installer\" is missing");
    EXPECT_EQ(ErrorOf("hash " + kHash + "\nimage B"), "pins field \"version\" is missing");
    EXPECT_EQ(ErrorOf("version 1\nimage B"), "pins field \"hash\" is missing");
    EXPECT_EQ(ErrorOf(""), "pins field \"version\" is missing");
}

TEST(Pins, ValuesAndLineEndings) {
    // A version of two parts is enough for minos, and the text passes without an archive.
    EXPECT_EQ(ErrorOf(Pins("minos 13.1")), "<ok>");
    // A tab belongs to the value: the version is one value holding the tab.
    auto pins = ParsePins("version 16\tbeta\n" + Pins().substr(Pins().find('\n') + 1));
    ASSERT_TRUE(pins);
    EXPECT_EQ(pins->version, "16\tbeta");
    // Unicode white space around a line is trimmed.
    EXPECT_EQ(ErrorOf("\xe3\x80\x80" + Pins() + "\xc2\xa0"), "<ok>");
}

// A blank text gets a message of its own here, whereas ParsePins reports the first missing field,
// "version", for an empty one. Any other text gives the usual result.
TEST(Pins, CompiledTextMustNotBeBlank) {
    EXPECT_EQ(ParseCompiledPins(" \r\n\t ").error(), "this build carries no download pins");
    EXPECT_EQ(ParseCompiledPins("").error(), "this build carries no download pins");
    EXPECT_TRUE(ParseCompiledPins(Pins()));
}

}  // namespace
}  // namespace nmb
