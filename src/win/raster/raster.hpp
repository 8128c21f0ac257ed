// The platform half of drawing: the DIB-section canvas, fonts, text drawing and
// measuring through GDI, and the embedded pictures decoded and drawn through GDI+.
// nmb::Rasterize does the pixel work; RasterizeFrame runs it with the GDI painter.
//
// One DrawingContext per UI thread (or per test renderer): it holds the scale, the
// memory DC that text is measured on, the font and image caches and the GDI+ image
// attributes. Nothing here is shared between threads.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "look/text.hpp"
#include "pixels/pixels.hpp"
#include "ui/frame.hpp"

namespace nmb::win {

// Starts GDI+ once per process (version 1, no debug callback, background thread,
// external codecs allowed); later calls do nothing. It is never shut down.
void StartGdiplus();

struct FontKey {
    int pixels = 0;  // round(size x scale)
    std::uint16_t weight = 400;
    bool underline = false;
    bool operator==(const FontKey&) const = default;
};

// A picture scaled to the device pixels of one destination: premultiplied blue,
// green, red, alpha bytes, drawn at (left, top) of the canvas.
struct ScaledPicture {
    // What it was scaled for: the asset, its source rectangle, the destination's
    // device size and its position within the first pixel.
    std::string_view name;
    Rect source;
    float width = 0, height = 0, offset_x = 0, offset_y = 0;
    DeviceRect bounds;  // where it lies on the canvas
    std::vector<std::uint8_t> pixels;
};

struct DrawingContext {
    float scale = 1;
    // Text is drawn with right-to-left reading order (Arabic). Positions stay
    // as the layout gives them.
    bool right_to_left = false;
    HDC memory_dc = nullptr;  // compatible with the screen; owned
    void* image_attributes = nullptr;  // GpImageAttributes*, wrap mode tile-flip-XY; may be null
    std::vector<std::pair<FontKey, HFONT>> fonts;              // a null font is cached too
    std::vector<std::pair<std::string, void*>> images;         // GpImage*; null when decoding failed
    std::size_t decode_attempts = 0;                           // how often a picture was decoded
    // Pictures scaled once for each place they are drawn at, newest last; the
    // oldest go when there are more than kScaledPictures.
    std::vector<ScaledPicture> scaled;
    std::size_t scale_runs = 0;  // how often a picture was scaled
    static constexpr std::size_t kScaledPictures = 48;

    DrawingContext() = default;
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;
    ~DrawingContext();
};

// A context at `scale`; right-to-left follows the current display language.
// Starts GDI+ when it is not running yet.
std::unique_ptr<DrawingContext> CreateDrawingContext(float scale);

// The cached font: weight 100 is "Segoe UI Light" at 300, weight 600 "Segoe UI
// Semibold" at 600, any other "Segoe UI" at that weight.
HFONT GetFont(DrawingContext& context, float size, std::uint16_t weight, bool underline);

// Width in logical pixels of one line at `size` and `weight`, measured with
// GetTextExtentPoint32W on the context's memory DC (tabs count as four blanks).
float MeasureText(DrawingContext& context, std::string_view text, float size, std::uint16_t weight);

// MeasureText bound to a context, for the layouts. The context must outlive it.
MeasureTextFn MeasureWith(DrawingContext& context);

// The decoded picture of an asset (GpImage*), decoding it on first use; null when
// its bytes do not decode, which is remembered and never tried again.
void* CachedImage(DrawingContext& context, const ImageAsset& asset);

// Moves the decoded and the scaled pictures of `from` (prepared on another thread)
// into `into`, except those `into` has already; `from` keeps none of them.
void TakePictures(DrawingContext& into, DrawingContext& from);

// A top-down 32-bit DIB section selected into its own memory DC, all zero at
// first. Move-only; releasing it selects the old bitmap back and deletes both.
class Canvas {
public:
    Canvas() = default;
    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas();

    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The pixels, after GdiFlush so that GDI's pending work is in them. A canvas
    // whose creation failed is 0 x 0.
    CanvasView view() const;

private:
    friend Canvas CreateCanvas(int width, int height);
    void Release();
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// A canvas of width x height device pixels.
Canvas CreateCanvas(int width, int height);

// The picture of an image command, scaled with GDI+ (high-quality bicubic, the
// image attributes' tile-flip-XY edges) to its device size once and then taken
// from the context. Null when the asset does not decode.
const ScaledPicture* CachedScaledPicture(DrawingContext& context, const draw::Image& command);

// Draws the frame into the canvas: pixels through nmb::Rasterize, pictures and
// text through GDI+ and GDI at the context's scale. With a clip only the pixels in
// it are drawn (clear them first to get what a new canvas would show).
void RasterizeFrame(const Frame& frame, Canvas& canvas, DrawingContext& context,
                    const std::optional<DeviceRect>& clip = std::nullopt);

// Brings a canvas that shows `before` to showing `after` by drawing again only
// the pixels that differ (ChangedArea), pixel for pixel as a new canvas with the
// whole of `after` drawn on it. Without `before` the whole canvas is drawn. Gives
// the rectangle that changed (empty when nothing did).
DeviceRect RepaintFrame(const Frame* before, const Frame& after, Canvas& canvas, DrawingContext& context);

}  // namespace nmb::win
