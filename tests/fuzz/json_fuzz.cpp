// Fuzzes the JSON member lookup: arbitrary text must not break it, and a
// string written with JSON escapes into a one-member object must read back
// exactly. The form encoding of the same bytes is compared with its rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.hpp"
#include "model.hpp"
#include "stats/form.hpp"

namespace {

std::string Escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out += "\\u00";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t cut = input.find('\n');
    std::string_view key = cut == std::string_view::npos ? std::string_view("url") : input.substr(0, cut);
    std::string_view text = cut == std::string_view::npos ? input : input.substr(cut + 1);

    // Answer bodies arrive as valid UTF-8; run both the raw bytes and that form.
    (void)nmb::JsonField(text, key);
    std::string body = nmb::Utf8Lossy(text);
    auto found = nmb::JsonField(body, key);
    if (found) {
        if (auto* t = std::get_if<nmb::JsonText>(&*found); t && !fuzz::WellFormedUtf8(t->value)) std::abort();
    }

    // Round trip: {"<key>": "<text>"} with both written escaped. (Utf8Lossy only
    // prepares valid input here; the checks do not rely on it.)
    std::string key_text = nmb::Utf8Lossy(key);
    std::string object = "{\"" + Escaped(key_text) + "\" : \"" + Escaped(body) + "\"}";
    auto back = nmb::JsonField(object, key_text);
    if (!back || *back != nmb::JsonValue(nmb::JsonText{body})) std::abort();

    // Form encoding, byte by byte: 0-9 A-Z a-z ! ( ) * - . _ as they are, a blank
    // as "+", every other byte as "%" and two lowercase hex digits.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string encoded;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (fuzz::AsciiLetterOrDigit(c) || std::string_view("!()*-._").find(c) != std::string_view::npos) {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    if (nmb::PercentEncode(text) != encoded) std::abort();
    return 0;
}
