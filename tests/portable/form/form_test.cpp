/*
 * Pins down how form fields are encoded and how one member is looked up in JSON text. The values
 * in the expected form bodies follow the byte rules that the PercentEncode table lists. For
 * lookups, Found turns the result of JsonField into a tagged string, so that one table can hold
 * texts, booleans, other values and misses side by side. JsonTextField is then checked as the
 * narrower lookup that gives back strings alone. The tests share no state and can run in any
 * order.
 */
#include "stats/form.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nmb {
namespace {

TEST(FormEncode, JoinsFieldsInOrder) {
    EXPECT_EQ(FormEncode(FormFieldList{{"a", "x y"}, {"b", "1/2"}}), "a=x+y&b=1%2f2");
    EXPECT_EQ(FormEncode(FormFieldList{}), "");
    // An empty value keeps its name and equals sign, so the field is sent and not dropped.
    EXPECT_EQ(FormEncode(FormFieldList{{"version_machine_id", ""}}), "version_machine_id=");
    // Fields stay in list order, unsorted. The & and = inside a value become %26 and %3d, or they
    // would read as the end of the field and a new name.
    EXPECT_EQ(FormEncode(FormFieldList{{"z", "1"}, {"a", ""}, {"m", "&="}}), "z=1&a=&m=%26%3d");
    // Names are the program's own texts and go out as they are.
    EXPECT_EQ(FormEncode(FormFieldList{{"x_y", "v"}}), "x_y=v");
}

// Encoding goes byte by byte, not by character: é is the two bytes C3 A9 and gives %c3%a9.
// Letters, digits and !()*-._ stay, a blank becomes +, and the rest becomes lower-case hex, the
// tilde and the apostrophe included.
TEST(PercentEncode, Bytes) {
    struct Case {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"16.0.3.1018", "16.0.3.1018"},
        {"AZaz09!()*-._", "AZaz09!()*-._"},
        {"~", "%7e"},
        {"/", "%2f"},
        {" ", "+"},
        {"+", "%2b"},
        {"%", "%25"},
        {"a b  c", "a+b++c"},
        {"\xC3\xA9", "%c3%a9"},
        {"\xF0\x9F\x98\x80", "%f0%9f%98%80"},
        {std::string("\0\x01\x7f\xff", 4), "%00%01%7f%ff"},
        {"\r\n\t", "%0d%0a%09"},
        {"\"'`<>#?&=:;,@[]{}|\\^$", "%22%27%60%3c%3e%23%3f%26%3d%3a%3b%2c%40%5b%5d%7b%7d%7c%5c%5e%24"},
        {"{\"x86_version\":\"\",\"x64_version\":\"14.38\"}",
         "%7b%22x86_version%22%3a%22%22%2c%22x64_version%22%3a%2214.38%22%7d"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.text), c.encoded) << c.text;
}

// A compact form of a lookup's result for the table below.
std::string Found(std::string_view text, std::string_view key) {
    auto value = JsonField(text, key);
    // "none" means that no value came back, because the name is absent or a broken string ended
    // the search. A name that was found with an unsupported value, or with nothing after its
    // colon, gives "other" instead.
    if (!value) return "none";
    // The prefix keeps the string "true" apart from the boolean, which gives "bool:true".
    if (auto* t = std::get_if<JsonText>(&*value)) return "text:" + t->value;
    if (auto* b = std::get_if<JsonBool>(&*value)) return b->value ? "bool:true" : "bool:false";
    return "other";
}

TEST(JsonField, Lookups) {
    struct Case {
        std::string text;
        std::string key;
        std::string found;
    } cases[] = {
        {R"({"country":"US"})", "country", "text:US"},
        {"{\"country\" \t\r\n: \n \"US\"}", "country", "text:US"},
        {R"({"cdn_base_path":"  http://x/downloads "})", "cdn_base_path", "text:  http://x/downloads "},
        {R"({"country":""})", "country", "text:"},
        {R"({"success": true})", "success", "bool:true"},
        {R"({"success":false,"url":"u"})", "success", "bool:false"},
        {R"({"success":trueish})", "success", "bool:true"},
        {R"({"success":falsehood})", "success", "bool:false"},
        {R"({"success":tru})", "success", "other"},
        {R"({"success":True})", "success", "other"},
        {R"({"success":"true"})", "success", "text:true"},
        {R"({"success":1})", "success", "other"},
        {R"({"success":null})", "success", "other"},
        {R"({"fle_obj":{"a":1}})", "fle_obj", "other"},
        {R"({"fle_obj":[]})", "fle_obj", "other"},
        {R"({"success":)", "success", "other"},
        {"{\"success\":  \n", "success", "other"},
        // Nested members, and the first one wins.
        {R"({"a":{"url":"u"}})", "url", "text:u"},
        {R"({"url":"first","b":{"url":"second"}})", "url", "text:first"},
        {R"([{"url":1},{"url":"x"}])", "url", "other"},
        // Keys are exact; a string that is a value is only a member name before a colon.
        {R"({"Country":"US"})", "country", "none"},
        {R"({"a":"country","country":"DE"})", "country", "text:DE"},
        {R"({"a":"country"})", "country", "none"},
        {R"(["country", "x"])", "country", "none"},
        {R"({"a":"x:y","country":"FR"})", "country", "text:FR"},
        // A value that looks like a member inside a string is not one.
        {R"({"a":"\"country\":\"XX\"","country":"FR"})", "country", "text:FR"},
        // Escapes, in keys and values.
        {R"({"country":"a\"b\\c\/d"})", "country", "text:a\"b\\c/d"},
        {R"({"country":"\b\f\n\r\t"})", "country", "text:\b\f\n\r\t"},
        {R"({"country":"\x\q"})", "country", "text:xq"},
        {R"({"\u0063ountry":"US"})", "country", "text:US"},
        {R"({"country":"\u00e9\u00E9"})", "country", "text:\xC3\xA9\xC3\xA9"},
        {R"({"country":"\u+041"})", "country", "text:A"},
        {R"({"country":"\u20ac"})", "country", "text:\xE2\x82\xAC"},
        {"{\"country\":\"\\\xC3\xA9\"}", "country", "text:\xC3\xA9"},
        {"{\"country\":\"tab\there\"}", "country", "text:tab\there"},
        // Broken strings end the lookup with nothing.
        {R"({"country":"\ud83d\ude00"})", "country", "none"},
        {R"({"country":"\uDFFF"})", "country", "none"},
        {R"({"country":"\u12"})", "country", "none"},
        {R"({"country":"\u12)", "country", "none"},
        {R"({"country":"\u-123"})", "country", "none"},
        {R"({"country":"\u++12"})", "country", "none"},
        {R"({"country":"\u12g4"})", "country", "none"},
        {R"({"country":"US)", "country", "none"},
        {R"({"a":"\ud800","country":"US"})", "country", "none"},
        {R"({"a":"unterminated)", "country", "none"},
        {"{\"a\":\"b\\", "country", "none"},
        // No quote at all.
        {"<html><body>502 Bad Gateway</body></html>", "country", "none"},
        {"", "country", "none"},
        {"country: US", "country", "none"},
        // Unicode white space before the colon and the value.
        {"{\"country\"\xC2\xA0:\xE3\x80\x80\"JP\"}", "country", "text:JP"},
        {"{\"success\":\xE2\x80\xA8true}", "success", "bool:true"},
        // An empty key matches an empty name.
        {R"({"":"e"})", "", "text:e"},
    };
    for (const auto& c : cases) EXPECT_EQ(Found(c.text, c.key), c.found) << c.text << " / " << c.key;
}

TEST(JsonField, DecodesEscapedNulAndKeepsIt) {
    // In a raw string the escape reaches the lookup as six characters, so the lookup has to decode
    // it itself.
    auto value = JsonField(R"({"k":"a\u0000b"})", "k");
    // Stops the test here on a miss, since the next line reads the optional.
    ASSERT_TRUE(value);
    // The length of 3 is needed: built from the bare literal, the string would end at the NUL and
    // hold just "a".
    EXPECT_EQ(*value, JsonValue(JsonText{std::string("a\0b", 3)}));
}

// A value of another kind and a missing member both give nullopt, so a caller cannot tell them
// apart here; JsonField can.
TEST(JsonTextField, OnlyStrings) {
    EXPECT_EQ(JsonTextField(R"({"url":"u"})", "url"), "u");
    EXPECT_EQ(JsonTextField(R"({"url":true})", "url"), std::nullopt);
    EXPECT_EQ(JsonTextField(R"({"url":3})", "url"), std::nullopt);
    EXPECT_EQ(JsonTextField(R"({})", "url"), std::nullopt);
}

}  // namespace
}  // namespace nmb
