// The software rasteriser's pixel work: device rectangles, source-over blending,
// fills, borders, blurred shadows, fades and the opaque rectangle. Images and
// text are drawn by the platform through a CommandPainter.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/frame.hpp"

namespace nmb {

// A top-down 32-bit bitmap in memory: blue, green, red, alpha bytes per pixel.
// It does not own the memory (the window hands over its DIB section).
struct CanvasView {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;

    std::uint8_t* at(int x, int y) const { return pixels + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// A bitmap that owns its memory, all zero (transparent black) at first.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    PixelBuffer(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {}
    CanvasView view() { return {bytes.data(), width, height}; }
};

// Float to int: NaN gives 0, values beyond the int range saturate.
int SaturatingInt(float value);
// Rounded half away from zero, then SaturatingInt.
int RoundToDevice(float value);

struct DeviceRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DeviceRect&) const = default;
};
DeviceRect ToDevice(const Rect& rect, float scale);

// Draws the platform's commands (images and text) onto the canvas.
class CommandPainter {
public:
    virtual ~CommandPainter() = default;
    virtual void DrawImage(const draw::Image& command) = 0;
    virtual void DrawText(const draw::Text& command) = 0;
};

// The pixels a shadow may touch (before clipping): its shifted rectangle grown by
// three blur deviations on every side.
DeviceRect ShadowBounds(const draw::Shadow& command, float scale);

void FillRect(CanvasView canvas, const draw::FillRect& command, float scale);
void DrawBorder(CanvasView canvas, const draw::Border& command, float scale);
void DrawShadow(CanvasView canvas, const draw::Shadow& command, float scale);
// The same, leaving alone the pixels of `hidden`: an area that a later opaque
// fill paints over anyway.
void DrawShadowAround(CanvasView canvas, const draw::Shadow& command, float scale,
                      const std::optional<DeviceRect>& hidden);
void DrawFade(CanvasView canvas, const draw::Fade& command, float scale);
// Sets the alpha byte of every pixel in the rectangle to 255.
void MakeOpaque(CanvasView canvas, const Rect& rect, float scale);

// Draws the commands in order, then applies the opaque rectangle. Text below full
// opacity is blended with what lay under it, keeping that alpha.
void Rasterize(const Frame& frame, CanvasView canvas, float scale, CommandPainter& painter);

}  // namespace nmb
