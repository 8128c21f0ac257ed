// Wrapping and shortening of any byte string at any width: nothing is lost or
// reordered, only pieces that cannot be broken stick out of the line, and the
// break pieces follow the Latin, CJK and Thai rules (Thai breaks at its word marks only), checked here as plain
// statements of those rules rather than through the breaker itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "look/text.hpp"
#include "model.hpp"

namespace {

using fuzz::Check;
using nmb::kEllipsis;

// Widths derived from the bytes: ASCII 1, a non-ASCII lead byte 2, continuation bytes
// 0, so a text measures the sum of its parts. `wide_ascii` makes some letters wider.
float Measure(std::string_view text, unsigned wide_ascii) {
    float width = 0;
    for (unsigned char c : text) {
        if (c < 0x80) {
            width += (wide_ascii != 0 && c % wide_ascii == 0) ? 3 : 1;
        } else if ((c & 0xC0) != 0x80) {
            width += 2;
        }
    }
    return width;
}

// One character of a text: a well-formed UTF-8 sequence, or else one byte.
struct Char {
    std::size_t pos;
    std::size_t size;
    char32_t code;  // U+FFFD for a byte that is no character
};

std::vector<Char> Chars(std::string_view text) {
    std::vector<Char> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = fuzz::Utf8Length(text, pos);
        out.push_back(length ? Char{pos, length, fuzz::CodePointAt(text, pos, length)} : Char{pos, 1, 0xFFFD});
        pos += out.back().size;
    }
    return out;
}

bool In(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }
bool Ideograph(char32_t c) { return In(c, 0x4E00, 0x9FFF); }
bool AsciiWordChar(char32_t c) { return c < 0x80 && fuzz::AsciiLetterOrDigit(static_cast<char>(c)); }
bool Thai(char32_t c) { return In(c, 0x0E00, 0x0E7F); }
bool ThaiConsonant(char32_t c) { return In(c, 0x0E01, 0x0E2E); }
bool ThaiTone(char32_t c) { return In(c, 0x0E48, 0x0E4B); }
bool ThaiMark(char32_t c) { return In(c, 0x0E2F, 0x0E3A) || In(c, 0x0E45, 0x0E4E); }
bool ThaiLeadingVowel(char32_t c) { return In(c, 0x0E40, 0x0E44); }

// Whether no piece starts inside the characters [first, last].
bool NoBreakInside(const std::vector<bool>& boundary, std::size_t first, std::size_t last) {
    for (std::size_t i = first + 1; i <= last; ++i) {
        if (boundary[i]) return false;
    }
    return true;
}

void CheckPieces(std::string_view text) {
    const std::vector<std::string_view> pieces = nmb::BreakPieces(text);
    std::string joined;
    for (std::string_view piece : pieces) {
        Check(!piece.empty());
        joined += piece;
    }
    Check(joined == text);

    // boundary[i]: a piece starts at character i.
    const std::vector<Char> chars = Chars(text);
    std::vector<bool> boundary(chars.size(), false);
    std::size_t at = 0;
    std::size_t index = 0;
    for (std::string_view piece : pieces) {
        while (index < chars.size() && chars[index].pos < at) ++index;
        Check(index < chars.size() && chars[index].pos == at);  // pieces end between characters
        boundary[index] = true;
        at += piece.size();
    }

    for (std::size_t i = 1; i < chars.size(); ++i) {
        const char32_t p = chars[i - 1].code;
        const char32_t c = chars[i].code;
        if (p == U' ' || p == 0x200B) {
            Check(boundary[i]);  // a blank, or the mark at a Thai word end, always ends its piece
            continue;
        }
        // Latin text breaks only after blanks, and Thai never towards other scripts.
        if (p < 0x80 && c < 0x80) Check(!boundary[i]);
        if (Thai(p) != Thai(c)) Check(!boundary[i]);
        // Ideographs stand alone, also next to a Latin word character.
        if ((Ideograph(p) || AsciiWordChar(p)) && Ideograph(c)) Check(boundary[i]);
        if (Ideograph(p) && AsciiWordChar(c)) Check(boundary[i]);
        if (Thai(p) && Thai(c)) {
            Check(!boundary[i]);  // Thai breaks only at its word marks
            if (ThaiMark(c) || ThaiLeadingVowel(p)) Check(!boundary[i]);
            // A consonant silenced by the thanthakhat stays with what is before it.
            const bool silenced = ThaiConsonant(c) &&
                                  ((i + 1 < chars.size() && chars[i + 1].code == 0x0E4C) ||
                                   (i + 2 < chars.size() && In(chars[i + 1].code, 0x0E38, 0x0E39) &&
                                    chars[i + 2].code == 0x0E4C) ||
                                   (i + 2 < chars.size() && chars[i + 1].code == 0x0E34 && chars[i + 2].code == 0x0E4C));
            if (silenced) Check(!boundary[i]);
        }
    }

    // Clusters at the start of a Thai run, where a cluster must begin: a
    // consonant with ั or ื keeps the consonant after it (กัน, มือ), and เ with a
    // consonant and ็ or ิ keeps the final one (เป็น, เกิด).
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0 && Thai(chars[i - 1].code)) continue;
        auto code = [&](std::size_t k) { return k < chars.size() ? chars[k].code : 0; };
        std::size_t k = i;
        if (ThaiConsonant(code(k)) && (code(k + 1) == 0x0E31 || code(k + 1) == 0x0E37)) {
            k += 2;
            if (ThaiTone(code(k))) ++k;
            if (ThaiConsonant(code(k))) Check(NoBreakInside(boundary, i, k));
        } else if (code(k) == 0x0E40 && ThaiConsonant(code(k + 1)) && (code(k + 2) == 0x0E47 || code(k + 2) == 0x0E34)) {
            k += 3;
            if (code(k - 1) == 0x0E34 && ThaiTone(code(k))) ++k;
            if (ThaiConsonant(code(k))) Check(NoBreakInside(boundary, i, k));
        }
    }
}

// A too-wide line from whole pieces is one piece: at most one blank, at its
// end, and no two neighbours that always allow a break.
void CheckUnbreakable(std::string_view line) {
    const std::size_t blank = line.find(' ');
    Check(blank == std::string_view::npos || blank + 1 == line.size());
    const std::vector<Char> chars = Chars(line);
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const char32_t p = chars[i - 1].code;
        const char32_t c = chars[i].code;
        Check(!((Ideograph(p) || AsciiWordChar(p)) && Ideograph(c)));
        Check(!(Ideograph(p) && AsciiWordChar(c)));
    }
}

void CheckWrap(std::string_view text, float max_width, bool break_long_words, const nmb::MeasureTextFn& measure) {
    const std::vector<std::string> lines = nmb::WrapText(text, 12, 400, max_width, break_long_words, measure);
    std::string joined;
    std::size_t feeds = 0;
    std::string without_feeds;
    for (char c : text) {
        if (c == '\n') {
            ++feeds;
        } else {
            without_feeds += c;
        }
    }
    Check(lines.size() >= feeds + 1);
    for (const std::string& line : lines) {
        Check(line.find('\n') == std::string::npos);
        joined += line;
        if (measure(line, 12, 400) <= max_width) continue;
        // Too wide: only a single character or Thai cluster (breaking long words) or a
        // single piece.
        if (break_long_words) {
            const std::vector<Char> chars = Chars(line);
            Check(!line.empty() &&
                  (chars.size() == 1 || std::all_of(chars.begin(), chars.end(), [](const Char& ch) { return Thai(ch.code); })));
        } else {
            CheckUnbreakable(line);
        }
    }
    Check(joined == without_feeds);
}

// `out` is `text` shortened at its end: the text itself when it fits, else its
// longest prefix (whole characters) that fits with "…", or "…" alone.
void CheckEndShortening(std::string_view text, std::string_view out, float max_width,
                        const nmb::MeasureTextFn& measure) {
    if (measure(text, 12, 400) <= max_width) {
        Check(out == text);
        return;
    }
    Check(out.size() >= kEllipsis.size() && out.substr(out.size() - kEllipsis.size()) == kEllipsis);
    const std::string_view prefix = out.substr(0, out.size() - kEllipsis.size());
    Check(text.substr(0, prefix.size()) == prefix);
    Check(out == kEllipsis || measure(out, 12, 400) <= max_width);
    // The prefix ends between characters and is as long as it can be.
    std::size_t next = 0;
    for (const Char& ch : Chars(text)) {
        if (ch.pos == prefix.size()) next = ch.size;
        Check(!(ch.pos < prefix.size() && ch.pos + ch.size > prefix.size()));
    }
    if (prefix.size() < text.size()) {
        std::string longer(text.substr(0, prefix.size() + next));
        longer.append(kEllipsis);
        Check(measure(longer, 12, 400) > max_width);
    }
}

void CheckEllipsizePath(std::string_view text, float max_width, const nmb::MeasureTextFn& measure) {
    const std::string out = nmb::EllipsizePathMiddle(text, max_width, measure);
    const std::size_t slash = text.rfind('\\');
    if (slash == std::string_view::npos) {
        CheckEndShortening(text, out, max_width, measure);
        return;
    }
    if (measure(text, 12, 400) <= max_width) {
        Check(out == text);
        return;
    }
    std::string tail(kEllipsis);
    tail.append(text.substr(slash));
    if (measure(tail, 12, 400) > max_width) {
        CheckEndShortening(tail, out, max_width, measure);
        return;
    }
    Check(measure(out, 12, 400) <= max_width);
    Check(out.size() >= tail.size() && out.substr(out.size() - tail.size()) == tail);
    const std::string_view prefix = std::string_view(out).substr(0, out.size() - tail.size());
    Check(text.substr(0, prefix.size()) == prefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    const float max_width = static_cast<float>(data[0] % 64) + (data[0] >= 192 ? 0.5f : 0.0f);
    const unsigned wide_ascii = data[1] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const nmb::MeasureTextFn measure = [wide_ascii](std::string_view t, float, std::uint16_t) {
        return Measure(t, wide_ascii);
    };
    CheckPieces(text);
    CheckWrap(text, max_width, true, measure);
    CheckWrap(text, max_width, false, measure);
    CheckEndShortening(text, nmb::EllipsizeEnd(text, 12, 400, max_width, measure), max_width, measure);
    CheckEllipsizePath(text, max_width, measure);
    return 0;
}
