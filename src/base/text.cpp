/*
 * Scans and converts text with no state kept between calls. One strict check, Utf8SequenceLength,
 * decides what is a valid UTF-8 character for trimming, validation, repair and decoding alike, so
 * these agree on which bytes are bad. UTF-16 conversion passes through single code points: ToUtf16
 * reads them with DecodeUtf8, and FromUtf16 writes them with AppendUtf8. The trimming and
 * splitting functions return views into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

namespace nmb {

bool IsUnicodeWhiteSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The run ends at U+200A; the zero width space U+200B right after it does not count as
            // white space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is invalid.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = at(pos);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    // The smallest code point that needs this many bytes. A lower result is an overlong form: E0
    // 80 80 decodes to 0, below 0x800, and is refused.
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; min = 0x10000; }
    else return 0;
    // Checked before the loop so that a sequence cut off by the end of the text is invalid and
    // never read past.
    if (pos + len > text.size()) return 0;
    // The shifted mask keeps the payload bits of the lead byte. For E2 82 AC, len 3 gives the mask
    // 0x0F, and cp goes 0x2, 0x82, 0x20AC.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = at(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Whether the bytes just before `end` (not reaching below `begin`) are one whole,
// valid white-space character; if so, `start` is where it begins. A stray or
// truncated byte never counts, so it is never trimmed with a blank beside it.
bool WhiteSpaceEndsAt(std::string_view text, std::size_t begin, std::size_t end, std::size_t& start) {
    // A UTF-8 character is at most four bytes: its lead byte is among the last four.
    for (std::size_t length = 1; length <= 4 && length <= end - begin; ++length) {
        const std::size_t candidate = end - length;
        if ((static_cast<unsigned char>(text[candidate]) & 0xC0) == 0x80) continue;  // a continuation byte
        // The sequence must end exactly at `end`. For E3 80 80 (U+3000) the loop passes two
        // continuation bytes and matches at length 3; a shorter valid character followed by stray
        // continuation bytes fails here, which stops the trimming.
        if (Utf8SequenceLength(text, candidate) != length) return false;
        std::size_t pos = candidate;
        if (!IsUnicodeWhiteSpace(DecodeUtf8(text, pos))) return false;
        start = candidate;
        return true;
    }
    // Reached when the range is empty or the bytes looked at are continuation bytes without a lead
    // byte.
    return false;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        // An invalid byte decodes to U+FFFD, which is not white space, so it ends the trimming and
        // stays in the result.
        if (!IsUnicodeWhiteSpace(DecodeUtf8(text, pos))) break;
        begin = pos;
    }
    std::size_t end = text.size();
    std::size_t start = 0;
    while (end > begin && WhiteSpaceEndsAt(text, begin, end, start)) end = start;
    return text.substr(begin, end - begin);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return text.size() >= suffix.size() &&
           EqualsIgnoreAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAsciiAlnum(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsLowerHex(std::string_view text, std::size_t count) {
    if (text.size() != count) return false;
    for (char c : text) {
        if (!IsAsciiDigit(c) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}

namespace {

template <class T>
std::optional<T> ParseUnsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Tested after the sign is removed, so a lone "+" is refused like an empty text; a second "+"
    // fails the digit test below.
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) return std::nullopt;
        T digit = static_cast<T>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. In 32 bits,
        // 429496729 may take the digit 5, as (4294967295 - 5) / 10 is 429496729, but not 6, where
        // the limit drops to 429496728.
        if (value > (static_cast<T>(-1) - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> ParseU32(std::string_view text) { return ParseUnsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> ParseU64(std::string_view text) { return ParseUnsigned<std::uint64_t>(text); }

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // Whatever follows the last separator is a piece, even when empty: "a," gives "a" and
            // "", and an empty text gives one empty piece.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string_view TrimTrailing(std::string_view text, char c) {
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = Utf8SequenceLength(text, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

namespace {

// The bytes of the longest start of a valid sequence at `pos` (at least 1): one
// replacement character stands for them, as decoders conventionally do.
std::size_t InvalidSubpartLength(std::string_view text, std::size_t pos) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = at(pos);
    std::size_t len = 0;
    // E0, ED, F0 and F4 narrow this range to keep out overlong forms, surrogates and values above
    // U+10FFFF. So E2 82 before an "A" is one unit of two bytes, while ED A0 80 falls into three
    // units of one byte.
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; if (b0 == 0xE0) low = 0xA0; if (b0 == 0xED) high = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; if (b0 == 0xF0) low = 0x90; if (b0 == 0xF4) high = 0x8F; }
    else return 1;
    std::size_t n = 1;
    while (n < len && pos + n < text.size()) {
        unsigned char b = at(pos + n);
        bool ok = n == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
        if (!ok) break;
        ++n;
    }
    return n;
}

}  // namespace

std::string Utf8Lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = Utf8SequenceLength(text, pos);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // The length is at least 1, so the loop moves on even over bad bytes.
            pos += InvalidSubpartLength(text, pos);
            continue;
        }
        out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

// Needs pos below text.size(). An invalid sequence yields U+FFFD and advances one byte only,
// unlike Utf8Lossy, which skips the whole damaged part: E2 82 gives two replacements here and one
// there.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
    std::size_t len = Utf8SequenceLength(text, pos);
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    auto b0 = static_cast<unsigned char>(text[pos]);
    char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    pos += len;
    return cp;
}

// Encodes c as given, without testing for surrogates or values above 0x10FFFF; FromUtf16 has dealt
// with unpaired surrogates before it calls this.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = DecodeUtf8(text, pos);
        if (c >= 0x10000) {
            // Ten bits go to each surrogate: U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // D83D and lower bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

namespace {

std::optional<std::string> FromUtf16(std::u16string_view text, bool lossy) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts only with a low one right after it; the branch below catches a
        // high one left alone as well as a low one that comes first.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Steps over the low surrogate, which would otherwise be taken for an unpaired one on
            // the next round.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (!lossy) return std::nullopt;
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

// The dereference is sound because FromUtf16 returns nothing only when lossy is false.
std::string FromUtf16Lossy(std::u16string_view text) { return *FromUtf16(text, true); }
std::optional<std::string> FromUtf16Strict(std::u16string_view text) { return FromUtf16(text, false); }

}  // namespace nmb
