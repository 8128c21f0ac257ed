/*
 * Runs ReadMetadataDigest over small documents and compares its answer with an exact text. The
 * reader takes the text of metadata.txt, an object whose members are strings, and the name of one
 * member; it gives back that member's 32 hex digits or a line of error text. Outcome folds both
 * results into one string, so a table row is just a document and the text expected for it. The
 * rows also fix which problem wins when a document has several, and the byte positions in the
 * messages.
 */
#include "manifest/metadata.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nmb {
namespace {

// Holds every hex digit twice in lower case, so the accepted row with A to F in upper case also
// shows that the reader returns the digest in lower case.
const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kBom = "\xEF\xBB\xBF";

// The prefixes keep a digest from passing for an error text and the other way round. Most rows
// leave out the second argument and so look for "Baklava64".
std::string Outcome(const std::string& document, const std::string& wanted = "Baklava64") {
    auto result = ReadMetadataDigest(document, wanted);
    return result ? "digest " + *result : "error " + result.error();
}

TEST(MetadataDigest, ReadsTheServersLayout) {
    // The wanted entry stands between two others with valid digests of their own, so returning the
    // first or the last value would fail. Line ends and indents are mixed on purpose: a plain line
    // feed with blanks, then CR LF with a tab.
    std::string document = "{\n  \"Pie64\": \"ffffffffffffffffffffffffffffffff\",\n  \"Baklava64\": \"" + kDigest +
                           "\",\r\n\t\"Tiramisu64\": \"00000000000000000000000000000000\"\n}\n";
    EXPECT_EQ(Outcome(document), "digest " + kDigest);
}

// An absent entry is reported only after the whole text has been read: "{}{}" lacks the entry too,
// yet its outcome is the text after the object at byte 2.
TEST(MetadataDigest, Outcomes) {
    const std::string d = "\"" + kDigest + "\"";
    struct Case {
        // A std::string rather than a char pointer, because two rows hold a zero byte. They pass
        // their length (15 and 3) to the constructor, which would otherwise stop at that byte.
        std::string document;
        // Positions count from 0. In {"Baklava64": the brace is byte 0, the quoted name bytes 1 to
        // 11 and the colon byte 12, so the value starts at 13. The quoted digest takes 34 bytes,
        // up to 46, which puts the next character at 47. After a value either a comma or a closing
        // brace may follow, but the message names the comma.
        std::string outcome;
    } cases[] = {
        // Accepted forms.
        {"{\"Baklava64\":" + d + "}", "digest " + kDigest},
        {kBom + "{\"Baklava64\":" + d + "}", "digest " + kDigest},
        {" \r\n\t{ \"Baklava64\" \n: " + d + " } \n\t\r ", "digest " + kDigest},
        {"{\"Baklava64\":\"0123456789ABCDEF0123456789ABCDEF\"}", "digest " + kDigest},
        {"{\"Baklava64\":" + d + ",\"Other\":\"x\",\"Other\":\"y\"}", "digest " + kDigest},
        // Values of other members are never inspected; names may be any text.
        {"{\"Other\":\"not hex at all\",\"\xC3\xA9t\xC3\xA9\":\"\",\"Baklava64\":" + d + "}", "digest " + kDigest},

        // Missing entry.
        {"{}", "error metadata.txt has no entry for \"Baklava64\""},
        {" { \n } ", "error metadata.txt has no entry for \"Baklava64\""},
        {"{\"baklava64\":" + d + "}", "error metadata.txt has no entry for \"Baklava64\""},
        {"{\"Baklava64 \":" + d + "}", "error metadata.txt has no entry for \"Baklava64\""},

        // Repeated wanted name, even with equal values; reported before a later syntax error.
        {"{\"Baklava64\":" + d + ",\"Baklava64\":" + d + "}", "error metadata.txt names \"Baklava64\" twice"},
        {"{\"Baklava64\":" + d + ",\"Baklava64\":\"x\" ,,", "error metadata.txt names \"Baklava64\" twice"},

        // Bad digests.
        {"{\"Baklava64\":\"" + kDigest.substr(1) + "\"}",
         "error metadata.txt: \"Baklava64\" is \"" + kDigest.substr(1) + "\", not 32 hex digits"},
        {"{\"Baklava64\":\"" + kDigest + "0\"}",
         "error metadata.txt: \"Baklava64\" is \"" + kDigest + "0\", not 32 hex digits"},
        {"{\"Baklava64\":\"g123456789abcdef0123456789abcdef\"}",
         "error metadata.txt: \"Baklava64\" is \"g123456789abcdef0123456789abcdef\", not 32 hex digits"},
        {"{\"Baklava64\":\"\"}", "error metadata.txt: \"Baklava64\" is \"\", not 32 hex digits"},
        {"{\"Baklava64\":\" " + kDigest + "\"}",
         "error metadata.txt: \"Baklava64\" is \" " + kDigest + "\", not 32 hex digits"},

        // Expected characters; positions count after the byte-order mark.
        {"", "error metadata.txt: expected { at byte 0"},
        {"   ", "error metadata.txt: expected { at byte 3"},
        {kBom + kBom + "{}", "error metadata.txt: expected { at byte 0"},
        {"[]", "error metadata.txt: expected { at byte 0"},
        {"{\"Baklava64\":" + d + ",}", "error metadata.txt: expected \" at byte 48"},
        {"{\"Baklava64\":" + d, "error metadata.txt: expected , at byte 47"},
        {kBom + "{\"Baklava64\":" + d + " \n", "error metadata.txt: expected , at byte 49"},
        {"{\"Baklava64\" " + d + "}", "error metadata.txt: expected : at byte 13"},
        {"{\"Baklava64\":" + d + " \"Pie\":\"x\"}", "error metadata.txt: expected , at byte 48"},
        {"{\"Baklava64\":1}", "error metadata.txt: expected \" at byte 13"},
        {"{\"Baklava64\":{\"a\":\"b\"}}", "error metadata.txt: expected \" at byte 13"},
        {"{\"Baklava64\":true}", "error metadata.txt: expected \" at byte 13"},
        {"{\"Baklava64\":null}", "error metadata.txt: expected \" at byte 13"},
        {"{\"Baklava64\":[" + d + "]}", "error metadata.txt: expected \" at byte 13"},
        {"{,}", "error metadata.txt: expected \" at byte 1"},
        {"{\"Baklava64\"", "error metadata.txt: expected : at byte 12"},
        {"{\"Baklava64\":", "error metadata.txt: expected \" at byte 13"},
        // White space is only blank, tab, line feed and carriage return.
        {"\v{}", "error metadata.txt: expected { at byte 0"},
        {"{\f}", "error metadata.txt: expected \" at byte 1"},

        // Strings.
        {"{\"Other\":\"a\\\"b\",\"Baklava64\":" + d + "}", "error metadata.txt: a backslash in a string"},
        {"{\"Baklava64\":\"\\u0030" + kDigest.substr(1) + "\"}", "error metadata.txt: a backslash in a string"},
        {"{\"Other\":\"a\tb\",\"Baklava64\":" + d + "}", "error metadata.txt: a control character in a string"},
        {std::string("{\"Other\":\"a\0b\"}", 15), "error metadata.txt: a control character in a string"},
        {"{\"Other\":\"a\nb\"}", "error metadata.txt: a control character in a string"},
        {"{\"Baklava64\":\"" + kDigest, "error metadata.txt: an unterminated string"},
        {"{\"Baklav", "error metadata.txt: an unterminated string"},

        // Text after the object, even when the entry was found.
        {"{\"Baklava64\":" + d + "} x", "error metadata.txt: text after the object at byte 49"},
        {"{\"Baklava64\":" + d + "}}", "error metadata.txt: text after the object at byte 48"},
        {"{}{}", "error metadata.txt: text after the object at byte 2"},
        {kBom + "{} " + kBom, "error metadata.txt: text after the object at byte 3"},
        {std::string("{}\0", 3), "error metadata.txt: text after the object at byte 2"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all failing rows, each with
    // its document.
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(c.document), c.outcome) << "document: " << c.document;
    }
}

TEST(MetadataDigest, WantedNameIsComparedByteForByteAndQuotedInMessages) {
    EXPECT_EQ(Outcome("{\"Pie\":\"x\"}", "Pi\"e\\"), "error metadata.txt has no entry for \"Pi\\\"e\\\\\"");
    // Bytes outside ASCII go into the message unescaped. The value "x" is there to force an error
    // that quotes the name.
    EXPECT_EQ(Outcome("{\"\xC3\xA9\":\"x\"}", "\xC3\xA9"), "error metadata.txt: \"\xC3\xA9\" is \"x\", not 32 hex digits");
    // An empty wanted name matches an empty member name.
    EXPECT_EQ(Outcome("{\"\":\"" + kDigest + "\"}", ""), "digest " + kDigest);
}

}  // namespace
}  // namespace nmb
