// The software rasteriser's pixel work: device rectangles, source-over blending,
// fills, borders, blurred shadows, fades and the opaque rectangle. Images and
// text are drawn by the platform through a CommandPainter.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/frame.hpp"

namespace nmb {

struct DeviceRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DeviceRect&) const = default;
    bool empty() const { return left >= right || top >= bottom; }
};

// The smallest rectangle holding both (an empty one holds nothing).
DeviceRect Union(const DeviceRect& a, const DeviceRect& b);
DeviceRect Intersection(const DeviceRect& a, const DeviceRect& b);

// A top-down 32-bit bitmap in memory: blue, green, red, alpha bytes per pixel.
// It does not own the memory (the window hands over its DIB section). With a clip,
// every pixel loop leaves the pixels outside it alone.
struct CanvasView {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::optional<DeviceRect> clip;

    std::uint8_t* at(int x, int y) const { return pixels + (static_cast<std::size_t>(y) * width + x) * 4; }
    // The pixels that may be drawn: the bitmap, within the clip.
    DeviceRect drawable() const;
};

// A bitmap that owns its memory, all zero (transparent black) at first.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    PixelBuffer(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {}
    CanvasView view() { return {bytes.data(), width, height, std::nullopt}; }
};

// Float to int: NaN gives 0, values beyond the int range saturate.
int SaturatingInt(float value);
// Rounded half away from zero, then SaturatingInt.
int RoundToDevice(float value);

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

// The device pixels a shape may touch: its parts' extent with a pixel of room.
DeviceRect ShapeBounds(const draw::Shape& command, float scale);
// How much of device pixel (x, y) the shape covers, 0 to 1: half a pixel on
// either side of its edge ramps from full to none.
float ShapeCoverage(const draw::Shape& command, float scale, int x, int y);
// Source-over of the shape's colour and opacity, times each pixel's coverage.
void DrawShape(CanvasView canvas, const draw::Shape& command, float scale);
// Sets the alpha byte of every pixel in the rectangle to 255.
void MakeOpaque(CanvasView canvas, const Rect& rect, float scale);

// Source-over of a picture with premultiplied blue, green, red, alpha bytes
// (width x height, rows top first) whose top left pixel lands on (left, top).
void BlendPicture(CanvasView canvas, const std::uint8_t* picture, int width, int height, int left, int top);

// The device pixels a picture drawn into `dest` (logical) may touch, with a
// pixel of room on every side for the filter's reach.
DeviceRect PictureBounds(const Rect& dest, float scale);

// The device pixels a command may change. Text is not clipped to its rectangle,
// so a text's area is a band across the whole canvas from a line above its top
// to well below its bottom.
DeviceRect CommandBounds(const DrawCommand& command, float scale, int canvas_width);

// The device pixels in which the picture of `after` differs from that of `before`
// on a canvas of `width` x `height`: the areas of the commands that differ, the
// whole canvas when the frames differ in size, length or opaque rectangle, and
// nothing (an empty rectangle) when they are the same.
DeviceRect ChangedArea(const Frame& before, const Frame& after, float scale, int width, int height);

// Sets every pixel of the canvas (within its clip) to transparent black, as a new
// canvas starts.
void Clear(CanvasView canvas);

// Draws the commands in order, then applies the opaque rectangle. Text below full
// opacity is blended with what lay under it, keeping that alpha. With a clip on
// the canvas only the pixels inside it are drawn, and after Clear each of them
// ends up as a drawing of the whole frame on a new canvas leaves it (the painter
// clips its own drawing to the same rectangle).
void Rasterize(const Frame& frame, CanvasView canvas, float scale, CommandPainter& painter);

}  // namespace nmb
