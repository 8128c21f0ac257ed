// Text layout for the self-drawn window: line wrapping with the Chinese, Japanese
// and Thai break rules, shortening with "…", percentages and box text areas. Pure
// functions over a measuring callback; nothing here draws or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nmb {

// Measures one line of text: the width in logical pixels at `size` logical pixels
// and font weight `weight` (400 regular, 600 semi-bold, 700 bold). The window's
// MeasureText is the one the product passes.
using MeasureTextFn = std::function<float(std::string_view text, float size, std::uint16_t weight)>;

// The ellipsis every shortened text ends with (or has in its middle): U+2026.
inline constexpr std::string_view kEllipsis = "\u2026";

// A rectangle in logical pixels.
struct LayoutRect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

struct LineExtent {
    std::size_t count = 0;  // number of lines
    float width = 0;        // the largest measured width, 0 without lines
};

// The pieces a line may be broken between, in order; together they are exactly
// `text`. A blank stays at the end of the piece before it.
std::vector<std::string_view> BreakPieces(std::string_view text);

// Wraps `text` into lines no wider than `max_width` where the break rules allow it.
// Each line feed starts a new paragraph; every paragraph gives at least one line
// (possibly empty), and trailing blanks stay in the lines. A piece wider than the
// line is split between characters when `break_long_words` is set, otherwise it
// gets a line of its own. A Chinese or Japanese paragraph never ends with a line of
// only one or two wide characters when the line before can give one more.
std::vector<std::string> WrapText(std::string_view text, float size, std::uint16_t weight,
                                  float max_width, bool break_long_words,
                                  const MeasureTextFn& measure);

// The single line of a layout that is meant to give one; no line at all is a
// programming error and stops the program with "one line".
const std::string& SingleLine(const std::vector<std::string>& lines);

// The text, or its longest prefix that fits together with "…" after it ("…" alone
// when not even one character fits).
std::string EllipsizeEnd(std::string_view text, float size, std::uint16_t weight, float max_width,
                         const MeasureTextFn& measure);

// A Windows path shortened in its middle so that its last component stays, e.g.
// C:\Program Files\Nim…\setup.exe. Measured at size 12, weight 400.
std::string EllipsizePathMiddle(std::string_view path, float max_width, const MeasureTextFn& measure);

LineExtent WidestLine(const std::vector<std::string>& lines, float size, std::uint16_t weight,
                      const MeasureTextFn& measure);

// How the user's locale writes numbers, read once at start.
struct NumberFormat {
    std::string decimal = ".";       // decimal separator
    std::string group = ",";         // thousands separator
    // Digits per group from the right; the last one repeats when `repeat_last` is
    // set ("3;0" in the locale's notation is {3} repeating, "3;2;0" {3, 2} repeating).
    std::vector<unsigned> groups = {3};
    bool repeat_last = true;
    // Where the percent sign goes: 0 "# %", 1 "#%", 2 "%#", 3 "% #" (the locale's
    // positive percent pattern; other values count as 1).
    int percent_pattern = 1;
    friend bool operator==(const NumberFormat&, const NumberFormat&) = default;
};

// The locale's digit grouping from its notation: sizes separated by ";", a final
// 0 meaning the last size repeats ("3;0", "3;2;0", "3"; "0" alone: no grouping). An
// empty or unreadable text gives groups of three.
void ParseGrouping(std::string_view notation, NumberFormat& format);

// The number in decimal with the locale's thousands separators, e.g. 931.322.
std::string GroupedDecimal(std::uint64_t value, const NumberFormat& format);

// The value with two decimals (rounded to nearest), the locale's decimal separator
// and the percent sign where the locale puts it: 42,50 %, %42,50, 42.50%. A blank
// of the pattern is a no-break space, so the sign never ends up on a line alone.
std::string PercentText(double value, const NumberFormat& format);

// The text area inside a bordered box: a one-pixel border, 20 logical pixels of
// padding left and right, 10 at the top and 12 at the bottom.
LayoutRect BoxTextArea(const LayoutRect& box);

}  // namespace nmb
