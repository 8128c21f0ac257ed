#include "look/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace nmb {

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

constexpr CodeRange kWordRanges[] = {
#include "look/word_ranges.inc"
};

static_assert(std::is_sorted(std::begin(kWordRanges), std::end(kWordRanges),
                             [](const CodeRange& a, const CodeRange& b) { return a.last < b.first; }),
              "the word ranges are sorted and disjoint");

// What the program keeps of the ranges: 16-bit ends, plane by plane (the ranges
// reach into the first four planes only and none crosses a plane's end), instead
// of two 32-bit code points a range. Made at compile time from the list above.
constexpr std::size_t kWordPlanes = 4;

struct WordTable {
    struct Range {
        std::uint16_t first;
        std::uint16_t last;
    };
    std::array<Range, std::size(kWordRanges)> ranges{};
    std::array<std::uint16_t, kWordPlanes + 1> starts{};  // the ranges of plane p: [starts[p], starts[p + 1])
};

consteval WordTable PackWordRanges() {
    WordTable table;
    std::size_t at = 0;
    for (std::size_t plane = 0; plane < kWordPlanes; ++plane) {
        table.starts[plane] = static_cast<std::uint16_t>(at);
        for (const CodeRange& range : kWordRanges) {
            if (range.first >> 16 != plane) continue;
            table.ranges[at++] = {static_cast<std::uint16_t>(range.first), static_cast<std::uint16_t>(range.last)};
        }
    }
    table.starts[kWordPlanes] = static_cast<std::uint16_t>(at);
    return table;
}

constexpr WordTable kWordTable = PackWordRanges();
static_assert([] {
    // The ranges are sorted, so plane by plane they keep their order: range i of the
    // table is range i of the list (a range across a plane's end would not be).
    for (std::size_t plane = 0; plane < kWordPlanes; ++plane) {
        for (std::size_t i = kWordTable.starts[plane]; i < kWordTable.starts[plane + 1]; ++i) {
            const char32_t base = static_cast<char32_t>(plane << 16);
            if (base + kWordTable.ranges[i].first != kWordRanges[i].first ||
                base + kWordTable.ranges[i].last != kWordRanges[i].last) {
                return false;
            }
        }
    }
    return kWordTable.starts[kWordPlanes] == std::size(kWordRanges);
}(), "the packed word ranges are the list's ranges");

// One character of the text: its code point and its length in bytes. A byte that
// does not start a valid UTF-8 sequence counts as one character of its own (U+FFFD),
// so every input byte ends up in exactly one piece.
struct Char {
    char32_t code;
    std::size_t size;
};

Char CharAt(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    std::size_t size;
    char32_t code;
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        size = 2, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
        return {0xFFFD, 1};
    }
    if (text.size() - pos < size) return {0xFFFD, 1};
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (next & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
    return {code, size};
}

constexpr char32_t kWordMark = 0x200B;  // zero width space

bool In(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Ideographs and kana: each one may stand on a line of its own.
bool IsWide(char32_t c) {
    return In(c, 0x3000, 0x30FF) || In(c, 0x31F0, 0x31FF) || In(c, 0x3400, 0x4DBF) ||
           In(c, 0x4E00, 0x9FFF) || In(c, 0xF900, 0xFAFF) || In(c, 0xFF00, 0xFFEF);
}

bool IsThai(char32_t c) { return In(c, 0x0E00, 0x0E7F); }
// Vowel signs, tone marks and the like that belong to the character before them.
bool IsThaiNonStarter(char32_t c) { return In(c, 0x0E2F, 0x0E3A) || In(c, 0x0E45, 0x0E4E); }
// Vowels written before the consonant they follow in speech.
bool IsThaiLeadingVowel(char32_t c) { return In(c, 0x0E40, 0x0E44); }

bool IsWordChar(char32_t c) {
    if (c < 0x80) return IsAsciiAlnum(static_cast<char>(c));
    if (IsWide(c) || IsThai(c)) return false;
    const std::size_t plane = c >> 16;
    if (plane >= kWordPlanes) return false;
    const auto low = static_cast<std::uint16_t>(c);
    const WordTable::Range* begin = kWordTable.ranges.data() + kWordTable.starts[plane];
    const WordTable::Range* end = kWordTable.ranges.data() + kWordTable.starts[plane + 1];
    const WordTable::Range* it = std::lower_bound(
        begin, end, low, [](const WordTable::Range& r, std::uint16_t value) { return r.last < value; });
    return it != end && it->first <= low;
}

// Opening brackets that must not end a line.
bool IsNoBreakAfter(char32_t c) { return c == 0xFF08 || c == 0x300C || c == 0x300E; }

// Punctuation, small kana and iteration marks that must not start a line.
bool IsNoBreakBefore(char32_t c) {
    static constexpr char32_t kSingles[] = {
        0x3001, 0x3002, 0x3005, 0x300D, 0x300F, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063,
        0x3083, 0x3085, 0x3087, 0x308E, 0x309D, 0x309E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
        0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x30FB, 0x30FC, 0x30FD, 0x30FE,
        0xFF01, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF65, 0xFF70};
    if (In(c, 0x31F0, 0x31FF) || In(c, 0xFF67, 0xFF6F)) return true;
    return std::find(std::begin(kSingles), std::end(kSingles), c) != std::end(kSingles);
}

bool IsThaiConsonant(char32_t c) { return In(c, 0x0E01, 0x0E2E); }
bool IsThaiToneMark(char32_t c) { return In(c, 0x0E48, 0x0E4B); }

// Thai character clusters: the runs a Thai reader never sees split at a line end,
// a consonant with the vowels and tone marks written around it and, where the
// vowel needs one, the final consonant ("เป็น" is one cluster, not "เป็" + "น").
// These are the usual Thai character cluster rules, with the vowel เ-อ added so
// that its อ stays with it. Notation: c is a consonant
// (U+0E01-U+0E2E), t a tone mark (U+0E48-U+0E4B), [...] one of the characters
// listed (x-y a range), ? makes the element before it optional; any other
// character stands for itself. The longest rule that matches makes the cluster.
constexpr std::u32string_view kThaiClusterRules[] = {
    U"เc็c",           // เป็น, เห็น
    U"เcct?าะ",        // เฉพาะ
    U"เccีt?ยะ?",      // เปลี่ยน: the เ-ีย vowel after a two-consonant onset
    U"เcc็c",
    U"เcิc์c",         // เทิร์น
    U"เcิt?c",         // เกิด, เริ่ม
    U"เcีt?ยะ?",       // เสีย, เรียก
    U"เcืt?อะ?",       // เมือ(ง), เรือ
    U"เct?า?ะ?",       // เก้า, เกาะ, เละ
    U"เct?อะ?",        // เธอ, เวอ(ร์): the vowel เ-อ
    U"cัt?วะ",         // ผัวะ
    U"c[ัื]t?c[ุิะ]?",  // กัน, ตัว, มือ
    U"c[ิุู]์",         // (ศัก)ดิ์
    U"c[ะ-ู]t?",       // ที่, ดู, กี่
    U"c็",             // ก็
    U"ct?[ะาำ]?",      // น้ำ, ทำ, ก่า
    U"แc็c",           // แข็ง
    U"แcc์",
    U"แct?ะ",          // แกะ
    U"แcc็c",
    U"แccc์",          // แลนด์
    U"โct?ะ",          // โต๊ะ
    U"[เ-ไ]ct?",       // ไม่, แม่, ใจ
};

// A consonant silenced by the thanthakhat (U+0E4C), with a vowel mark under or
// over it, is not spoken on its own: it stays with the cluster before it
// (ดาวน์, ศักดิ์), so no line starts with it.
constexpr std::u32string_view kThaiSilentConsonant = U"c[ิุู]?์";

bool ThaiElementMatches(std::u32string_view element, char32_t c) {
    if (element == U"c") return IsThaiConsonant(c);
    if (element == U"t") return IsThaiToneMark(c);
    if (element.front() != U'[') return element.front() == c;
    for (std::size_t i = 1; i + 1 < element.size(); ++i) {
        if (i + 3 < element.size() && element[i + 1] == U'-') {
            if (In(c, element[i], element[i + 2])) return true;
            i += 2;
        } else if (element[i] == c) {
            return true;
        }
    }
    return false;
}

// The end of the longest match of `rule` at `pos` of the text, or npos.
std::size_t ThaiRuleEnd(std::u32string_view rule, std::string_view text, std::size_t pos) {
    if (rule.empty()) return pos;
    const std::size_t length = rule.front() == U'[' ? rule.find(U']') + 1 : 1;
    const std::u32string_view element = rule.substr(0, length);
    const bool optional = length < rule.size() && rule[length] == U'?';
    const std::u32string_view rest = rule.substr(length + (optional ? 1 : 0));
    std::size_t end = std::string_view::npos;
    if (pos < text.size()) {
        const Char ch = CharAt(text, pos);
        if (ThaiElementMatches(element, ch.code)) end = ThaiRuleEnd(rest, text, pos + ch.size);
    }
    if (optional) {
        const std::size_t without = ThaiRuleEnd(rest, text, pos);
        if (without != std::string_view::npos && (end == std::string_view::npos || without > end)) end = without;
    }
    return end;
}

// Where the Thai cluster that starts at `pos` ends: the longest rule, or the one
// character, then any silenced consonants.
std::size_t ThaiClusterEnd(std::string_view text, std::size_t pos) {
    std::size_t end = pos + CharAt(text, pos).size;
    for (std::u32string_view rule : kThaiClusterRules) {
        const std::size_t match = ThaiRuleEnd(rule, text, pos);
        if (match != std::string_view::npos && match > end) end = match;
    }
    for (;;) {
        const std::size_t silent = ThaiRuleEnd(kThaiSilentConsonant, text, end);
        if (silent == std::string_view::npos) return end;
        end = silent;
    }
}

// Whether a line may break between `prev` and `cur`. A Thai run has no breaks of its
// own: its words are marked with U+200B in the message table, and a break follows
// each mark as it follows a blank.
bool BreakBetween(char32_t prev, char32_t cur) {
    if (prev == U' ' || prev == kWordMark) return true;
    const bool prev_wide = IsWide(prev);
    const bool cur_wide = IsWide(cur);
    if ((prev_wide && (cur_wide || IsWordChar(cur))) || (!prev_wide && cur_wide && IsWordChar(prev))) {
        return !IsNoBreakAfter(prev) && !IsNoBreakBefore(cur);
    }
    return false;
}

// Calls `each` with every character of `text` as a view of its bytes.
template <class F>
void ForEachChar(std::string_view text, F&& each) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t size = CharAt(text, pos).size;
        if (!each(text.substr(pos, size))) return;
        pos += size;
    }
}

// Calls `each` with the units a piece wider than the line is split into: every
// character on its own, except that Thai keeps its character clusters whole, never
// starts a unit with a mark and never ends one with a leading vowel.
template <class F>
void ForEachUnit(std::string_view text, F&& each) {
    std::size_t start = 0;
    char32_t prev = 0;
    std::size_t cluster_end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Char cur = CharAt(text, pos);
        const bool inside_cluster = pos < cluster_end;
        if (!inside_cluster && IsThai(cur.code)) cluster_end = ThaiClusterEnd(text, pos);
        const bool joined = IsThai(prev) && IsThai(cur.code) &&
                            (inside_cluster || IsThaiNonStarter(cur.code) || IsThaiLeadingVowel(prev));
        if (pos > 0 && !joined) {
            each(text.substr(start, pos - start));
            start = pos;
        }
        prev = cur.code;
        pos += cur.size;
    }
    if (start < text.size()) each(text.substr(start));
}

// A Chinese or Japanese paragraph whose last line would hold only one or two wide
// characters ("器。") takes the last character of the line before along, where a
// break before it is allowed and the two still fit: no line is left that short.
template <class Fits>
void KeepCompanyForLastCharacters(std::string& before, std::string& last, const Fits& fits) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < last.size(); ++count) {
        const Char ch = CharAt(last, pos);
        if (!IsWide(ch.code)) return;
        pos += ch.size;
    }
    if (count == 0 || count > 2) return;
    const std::vector<std::string_view> pieces = BreakPieces(before);
    if (pieces.size() < 2) return;
    const std::string_view moved = pieces.back();
    if (moved.size() != CharAt(moved, 0).size || !IsWide(CharAt(moved, 0).code)) return;  // one wide character
    std::string joined(moved);
    joined += last;
    if (!fits(joined)) return;
    before.resize(before.size() - moved.size());
    last = std::move(joined);
}

constexpr float kPathSize = 12;
constexpr std::uint16_t kPathWeight = 400;

}  // namespace

std::vector<std::string_view> BreakPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    char32_t prev = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Char cur = CharAt(text, pos);
        if (pos > 0 && BreakBetween(prev, cur.code)) {
            pieces.push_back(text.substr(start, pos - start));
            start = pos;
        }
        prev = cur.code;
        pos += cur.size;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> WrapText(std::string_view text, float size, std::uint16_t weight,
                                  float max_width, bool break_long_words,
                                  const MeasureTextFn& measure) {
    auto fits = [&](std::string_view candidate) { return measure(candidate, size, weight) <= max_width; };
    std::vector<std::string> lines;
    for (std::string_view paragraph : Split(text, '\n')) {
        const std::size_t first_line = lines.size();
        std::string line;
        auto end_line = [&] {
            lines.push_back(std::move(line));
            line.clear();
        };
        for (std::string_view piece : BreakPieces(paragraph)) {
            if (!line.empty() && !fits(line + std::string(piece))) end_line();
            if (!line.empty() || !break_long_words || fits(piece)) {
                line += piece;
                continue;
            }
            // A piece wider than a whole line: fill lines with as many of its
            // characters (Thai: character clusters) as fit, at least one each.
            ForEachUnit(piece, [&](std::string_view unit) {
                if (!line.empty() && !fits(line + std::string(unit))) end_line();
                line += unit;
            });
        }
        end_line();
        if (lines.size() - first_line >= 2) KeepCompanyForLastCharacters(lines[lines.size() - 2], lines.back(), fits);
    }
    return lines;
}

const std::string& SingleLine(const std::vector<std::string>& lines) {
    if (lines.empty()) FatalError("one line");
    return lines.front();
}

std::string EllipsizeEnd(std::string_view text, float size, std::uint16_t weight, float max_width,
                         const MeasureTextFn& measure) {
    auto fits = [&](std::string_view candidate) { return measure(candidate, size, weight) <= max_width; };
    if (fits(text)) return std::string(text);
    std::string prefix;
    ForEachChar(text, [&](std::string_view ch) {
        std::string candidate = prefix;
        candidate.append(ch).append(kEllipsis);
        if (!fits(candidate)) return false;
        prefix.append(ch);
        return true;
    });
    return prefix.append(kEllipsis);
}

std::string EllipsizePathMiddle(std::string_view path, float max_width, const MeasureTextFn& measure) {
    auto fits = [&](std::string_view candidate) {
        return measure(candidate, kPathSize, kPathWeight) <= max_width;
    };
    const std::size_t last_slash = path.rfind('\\');
    if (last_slash == std::string_view::npos) {
        return EllipsizeEnd(path, kPathSize, kPathWeight, max_width, measure);
    }
    if (fits(path)) return std::string(path);
    std::string tail(kEllipsis);
    tail.append(path.substr(last_slash));
    if (!fits(tail)) return EllipsizeEnd(tail, kPathSize, kPathWeight, max_width, measure);
    std::string prefix;
    ForEachChar(path.substr(0, last_slash), [&](std::string_view ch) {
        std::string candidate = prefix;
        candidate.append(ch).append(tail);
        if (!fits(candidate)) return false;
        prefix.append(ch);
        return true;
    });
    return prefix.append(tail);
}

LineExtent WidestLine(const std::vector<std::string>& lines, float size, std::uint16_t weight,
                      const MeasureTextFn& measure) {
    LineExtent extent{lines.size(), 0};
    for (const std::string& line : lines) extent.width = std::max(extent.width, measure(line, size, weight));
    return extent;
}

void ParseGrouping(std::string_view notation, NumberFormat& format) {
    std::vector<unsigned> groups;
    bool repeat_last = false;
    bool valid = true;
    for (std::string_view part : Split(notation, ';')) {
        if (part.size() != 1 || part[0] < '0' || part[0] > '9') {
            valid = false;
            break;
        }
        const unsigned size = static_cast<unsigned>(part[0] - '0');
        if (size == 0) {
            repeat_last = true;
            break;
        }
        groups.push_back(size);
    }
    if (!valid || notation.empty()) {
        groups = {3};
        repeat_last = true;
    }
    format.groups = std::move(groups);
    format.repeat_last = repeat_last;
}

std::string GroupedDecimal(std::uint64_t value, const NumberFormat& format) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value > 0);
    // Walk from the right, cutting off one group after another.
    std::vector<std::string_view> parts;
    std::string_view rest = digits;
    for (std::size_t i = 0; !rest.empty();) {
        unsigned size = 0;
        if (i < format.groups.size()) {
            size = format.groups[i++];
        } else if (format.repeat_last && !format.groups.empty()) {
            size = format.groups.back();
        }
        if (size == 0 || size >= rest.size()) {
            parts.push_back(rest);
            break;
        }
        parts.push_back(rest.substr(rest.size() - size));
        rest.remove_suffix(size);
    }
    std::string out;
    for (std::size_t i = parts.size(); i-- > 0;) {
        out.append(parts[i]);
        if (i > 0) out.append(format.group);
    }
    return out;
}

std::string PercentText(double value, const NumberFormat& format) {
    // Hundredths as a whole number, rounded half away from zero; values far beyond
    // any percentage are held at a bound rather than overflowing.
    constexpr double kBound = 1e15;
    if (!(value == value)) value = 0;  // NaN
    value = std::clamp(value, -kBound, kBound);
    const bool negative = value < 0;
    const auto hundredths = static_cast<std::uint64_t>((negative ? -value : value) * 100 + 0.5);
    std::string number = negative && hundredths > 0 ? "-" : "";
    number.append(Decimal(hundredths / 100));
    number.append(format.decimal);
    number.push_back(static_cast<char>('0' + hundredths % 100 / 10));
    number.push_back(static_cast<char>('0' + hundredths % 10));
    constexpr std::string_view kNoBreakSpace = "\u00A0";
    switch (format.percent_pattern) {
        case 0: return number.append(kNoBreakSpace).append("%");
        case 2: return "%" + number;
        case 3: return std::string("%").append(kNoBreakSpace).append(number);
        default: return number.append("%");
    }
}

LayoutRect BoxTextArea(const LayoutRect& box) {
    return {box.x + 1 + 20, box.y + 1 + 10, box.w - 2 - 20 - 20, box.h - 2 - 10 - 12};
}

}  // namespace nmb
