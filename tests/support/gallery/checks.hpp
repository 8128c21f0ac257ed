// Checks of a drawn Frame that catch what a user of a translated window notices
// first: a label cut off or running over a button, two texts on top of each other,
// text outside the dialog panel or the window, a box where a glyph is missing.
// Pure functions over the Frame, a measure and a glyph-coverage callback, so the
// same checks run with the real GDI fonts under Wine and with a fake measure here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "look/text.hpp"
#include "ui/frame.hpp"

namespace nmb::gallery {

// The characters of `text` that neither the font used for (size, weight) nor its
// linked fallbacks can draw, in order of first appearance.
using MissingGlyphsFn = std::function<std::u32string(std::string_view text, float size, std::uint16_t weight)>;

enum class FindingKind {
    WiderThanRect,    // a text is wider than its rectangle (or leaves its clip)
    Overlap,          // two texts cover each other
    OutOfButton,      // a label runs out of the button (hit item) it is drawn on
    OutOfPanel,       // a dialog text leaves the panel
    OutOfCanvas,      // a text leaves the 660 x 440 window
    MissingGlyph,     // a character that no font of the chain has
    SplitName,        // a line ends inside the product name or between a number and its unit
    ThaiMidWord,      // a Thai line ends where no word ends
    NotIsolated,      // a right-to-left text has a value that is not between isolate marks
    Upscaled,         // a picture is drawn larger than its source pixels
};

struct Finding {
    FindingKind kind = FindingKind::WiderThanRect;
    std::size_t text = 0;   // index of the Text among the frame's Text commands
    std::size_t other = 0;  // Overlap: the other text's index
    float overflow = 0;     // logical pixels beyond the limit (Overlap: the overlap's width)
    std::string detail;     // the text itself, or the missing characters as U+XXXX
};

// The box a Text command covers when it is drawn: its measured width placed by its
// alignment in its rectangle, cut by its clip; the line height tall.
Rect DrawnExtent(const draw::Text& text, float measured_width);

// Every finding of one frame. Tolerance: half a logical pixel, so that rounding of
// the layout's own sums is not a finding. Line ends are checked between each Text
// and the next one when that continues it one line height lower at the same size
// and weight (the lines of a wrapped paragraph).
std::vector<Finding> CheckFrame(const Frame& frame, const MeasureTextFn& measure,
                                const MissingGlyphsFn& missing_glyphs);

// The values a screen puts into its messages (a size, a drive, an error code, the
// version): in a text that has right-to-left letters, each occurrence must lie
// between isolate marks (U+2066-U+2068 ... U+2069) so it keeps its own order.
std::vector<Finding> CheckIsolation(const Frame& frame, const std::vector<std::string>& values);

// Pictures drawn at `scale` with more device pixels than their source has, in width
// or height (half a pixel of tolerance); the detail names the picture and both sizes.
std::vector<Finding> CheckPictures(const Frame& frame, float scale);

// One line for a person: language, screen, text index, what and by how much, e.g.
//   de-DE folder text 7 "Jetzt installieren": wider than its rectangle by 12.4 px
std::string Describe(const Finding& finding, std::string_view language, std::string_view screen);

const char* FindingKindName(FindingKind kind);

}  // namespace nmb::gallery
