// Drawing a gallery screen with the product's own drawing layer (the fonts, the
// MeasureText and the rasteriser the window uses), the glyph coverage of the fonts
// GDI really uses, and PNG output through GDI+.
#pragma once

#include <windows.h>

#include <expected>
#include <string>

#include "gallery/checks.hpp"
#include "gallery/screens.hpp"
#include "win/raster/raster.hpp"

namespace nmb::gallery {

struct Drawn {
    Frame frame;
    win::Canvas canvas;
};

// Builds the screen's frame with the context's MeasureText and rasterises it at
// the context's scale. The main window's pixels are made opaque, as BitBlt shows
// them; a dialog keeps its semi-transparent shadow.
Drawn DrawScreen(const Screen& screen, win::DrawingContext& context);

// The characters of a text that the font GetFont gives for (size, weight) lacks and
// that none of its linked fonts (the SystemLink entries of its face and of the
// family GDI really uses) has either.
MissingGlyphsFn GdiMissingGlyphs(win::DrawingContext& context);

// What a user of the language's own locale has: its number format (as the
// system knows the locale) and its text direction.
UiSettings LanguageSettings(std::size_t language);

// Writes the canvas as a PNG (its pixels are premultiplied).
std::expected<void, std::string> SavePng(const win::Canvas& canvas, const std::wstring& path);

}  // namespace nmb::gallery
