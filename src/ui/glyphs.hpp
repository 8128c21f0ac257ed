// The small line pictures of the window (its minimise and close buttons, the Back
// arrow, the Change pencil, the folder and Install now buttons) as vector shapes,
// so the raster draws them sharp at device pixels at every scale.
#pragma once

#include <vector>

#include "ui/frame.hpp"

namespace nmb::glyphs {

// How a button looks under the mouse.
enum class Look : std::uint8_t { Normal, Hover, Pressed };

using Glyph = std::vector<draw::Shape>;  // drawn in order
using GlyphFn = Glyph (*)(Rect rect, Look look);

// Each fills `rect` (15 x 15 for the buttons, 10 x 10 for the arrow, 16.67 x 16 for
// the pencil) as its picture was drawn there.
Glyph Minimize(Rect rect, Look look);
Glyph Close(Rect rect, Look look);
Glyph BackArrow(Rect rect, Look look);
Glyph Pencil(Rect rect, Look look);      // the same in every look
Glyph OpenFolder(Rect rect, Look look);  // the Change folder button
Glyph Install(Rect rect, Look look);     // an arrow into a tray

}  // namespace nmb::glyphs
