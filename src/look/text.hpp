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
// gets a line of its own.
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

// The value with two decimals, the locale's decimal separator and "%", e.g. 42,50%.
std::string PercentText(double value, std::string_view decimal_separator);

// The text area inside a bordered box: a one-pixel border, 20 logical pixels of
// padding left and right, 10 at the top and 12 at the bottom.
LayoutRect BoxTextArea(const LayoutRect& box);

}  // namespace nmb
