// The two text utilities every web exchange uses: form encoding of name/value
// lists, and a lookup of one member of a JSON answer without a document tree.
// Neither is a general URL or JSON library; their leniencies are deliberate.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nmb {

// One name/value pair; the name is a fixed text of the program and is never
// encoded. The order of a list is the order on the wire.
using FormField = std::pair<std::string, std::string>;
using FormFieldList = std::vector<FormField>;

// name=value pairs joined by "&", values through PercentEncode.
std::string FormEncode(std::span<const FormField> fields);

// Byte by byte: 0-9 A-Z a-z ! ( ) * - . _ unchanged, blank as "+", every other
// byte as "%" and two lowercase hex digits.
std::string PercentEncode(std::string_view text);

// The text as the inside of a JSON string: \" \\ \b \f \n \r \t, other
// characters below U+0020 as \u00XX; everything else byte for byte.
std::string JsonEscape(std::string_view text);

// What a lookup found: a string (decoded), a literal beginning with true or
// false, or anything else (a number, null, an object, an array, nothing at all).
struct JsonText {
    std::string value;
    bool operator==(const JsonText&) const = default;
};
struct JsonBool {
    bool value = false;
    bool operator==(const JsonBool&) const = default;
};
struct JsonOther {
    bool operator==(const JsonOther&) const = default;
};
using JsonValue = std::variant<JsonText, JsonBool, JsonOther>;

// The value of the first member named `key` anywhere in `text`, nested or not.
// Nothing when no such member is found, or when a broken string (unterminated,
// or a bad \u escape) is met before it: the scan does not skip a broken string.
std::optional<JsonValue> JsonField(std::string_view text, std::string_view key);

// The member's text when JsonField finds a string, nothing otherwise.
std::optional<std::string> JsonTextField(std::string_view text, std::string_view key);

}  // namespace nmb
