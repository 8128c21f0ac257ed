// Small reference helpers for the fuzz targets' checks. They are written apart
// from the product's helpers on purpose: a check that called the code it checks
// would agree with any fault in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

// Length of the well-formed UTF-8 character at `pos` (Unicode's table of
// well-formed byte sequences), or 0 when the bytes there are not one.
inline std::size_t Utf8Length(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0u; };
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    const unsigned b0 = byte(0);
    if (pos >= text.size()) return 0;
    if (b0 <= 0x7F) return 1;
    if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    if (in(b0, 0xE0, 0xEF)) return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    if (in(b0, 0xF0, 0xF4)) return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    return 0;
}

inline bool WellFormedUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = Utf8Length(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

// The code point of the well-formed character at `pos` (given its length).
inline char32_t CodePointAt(std::string_view text, std::size_t pos, std::size_t length) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (length == 1) return b0;
    char32_t c = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return c;
}

// Unicode's White_Space property.
inline bool WhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without the white-space characters at both ends; a byte that is not
// part of a well-formed character is never white space.
inline std::string_view Trim(std::string_view text) {
    // Split into characters first (ill-formed bytes one by one), then drop blanks at the ends.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = Utf8Length(text, pos);
        const bool blank = length != 0 && WhiteSpace(CodePointAt(text, pos, length));
        const std::size_t next = pos + (length == 0 ? 1 : length);
        if (!blank) {
            if (!seen) begin = pos;
            seen = true;
            end = next;
        }
        pos = next;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

// An unsigned decimal number: one optional "+", then one or more digits, at most
// `max`. Computed digit by digit in 128 bits so an overflow cannot wrap.
inline std::optional<std::uint64_t> Number(std::string_view text, std::uint64_t max = UINT64_MAX) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

inline bool LowerHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

inline bool AsciiLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The log's quoted form: between double quotes, \\ \" \t \r \n \0 escaped, other
// control characters (C0, DEL and C1) as \u{hex}; other bytes as they are.
inline std::string Quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [](unsigned value) {
        std::string digits;
        do {
            digits.insert(digits.begin(), kHex[value % 16]);
            value /= 16;
        } while (value != 0);
        return "\\u{" + digits + "}";
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += hex(static_cast<unsigned char>(text[++i]));
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F) {
            out += hex(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace fuzz
