/*
 * Turns a frame's draw commands into pixels in a memory bitmap and keeps the costly results for
 * later frames. RepaintFrame finds and clears the area that changed, then RasterizeFrame hands
 * Rasterize a GdiPainter, which is called back for pictures and text. The painter takes its fonts
 * from GetFont and its pictures from CachedScaledPicture, which itself builds on CachedImage; all
 * of these fill the caches of the one DrawingContext. GDI and the direct pixel writes share the
 * same bitmap memory, so GdiFlush has to stand between them. CreateDrawingContext starts GDI+
 * before the first picture is decoded.
 */
#include "win/raster/raster.hpp"

#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <algorithm>

#include "base/thread.hpp"
#include "run/language.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

namespace gp = Gdiplus::DllExports;

namespace {

// The UTF-16 text GDI gets: tabs as four blanks, and without the zero width spaces
// that mark where Thai words end (a mark for the line breaker, never drawn).
std::wstring DrawableWide(std::string_view text) {
    std::string expanded;
    expanded.reserve(text.size());
    constexpr std::string_view kWordMark = "\u200B";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The text is walked byte by byte; a tab is a single byte in UTF-8 and cannot be part of a
        // longer character.
        if (text[i] == '\t') {
            expanded += "    ";
        } else if (text.substr(i, kWordMark.size()) == kWordMark) {
            // One less than the mark's length, because the loop's own ++i takes the last step: for
            // the three UTF-8 bytes of U+200B, i goes up by 2 and then by 1.
            i += kWordMark.size() - 1;
        } else {
            expanded += text[i];
        }
    }
    return Wide(expanded);
}

bool ArabicIsShown() { return IsRightToLeft(CurrentLanguage()); }

// The painter of the platform's commands onto one canvas (within its clip).
class GdiPainter final : public CommandPainter {
public:
    GdiPainter(Canvas& canvas, CanvasView view, DrawingContext& context)
        : canvas_(canvas), view_(view), context_(context) {}

    void DrawImage(const draw::Image& command) override {
        if (!command.asset || !view_.pixels) return;
        const ScaledPicture* picture = CachedScaledPicture(context_, command);
        if (!picture) return;
        // The place is worked out anew from this command. The cached picture may have been scaled
        // for another position, so only the size of its bounds is used, not their left and top.
        const DeviceRect at = PictureBounds(command.dest, context_.scale);
        BlendPicture(view_, picture->pixels.data(), picture->bounds.right - picture->bounds.left,
                     picture->bounds.bottom - picture->bounds.top, at.left, at.top);
    }

    void DrawText(const draw::Text& command) override {
        HDC dc = canvas_.dc();
        if (!dc) return;
        std::wstring text = DrawableWide(command.text);
        HGDIOBJ old_font = SelectObject(dc, GetFont(context_, command.size, command.weight, command.underline));
        // GDI reads the top byte of a colour as a palette flag, so it is masked off and only the
        // three colour bytes are passed on.
        SetTextColor(dc, command.colour & 0x00FFFFFF);
        SetBkMode(dc, TRANSPARENT);
        // Ampersands are drawn as they are, and text wider than its rectangle runs on past it;
        // only a clip on the command or on the DC cuts it off.
        UINT format = DT_NOPREFIX | DT_NOCLIP | DT_SINGLELINE;
        if (command.align == draw::Align::Centre) format |= DT_CENTER;
        if (command.align == draw::Align::Right) format |= DT_RIGHT;
        if (context_.right_to_left) format |= DT_RTLREADING;
        const DeviceRect r = ToDevice(command.rect, context_.scale);
        RECT rect{r.left, r.top, r.right, r.bottom};
        if (command.clip) {
            const DeviceRect c = ToDevice(*command.clip, context_.scale);
            // IntersectClipRect can only shrink the clip, so this one stays within any clip
            // RasterizeFrame has set, and RestoreDC brings that one back for the next command.
            const int saved = SaveDC(dc);
            IntersectClipRect(dc, c.left, c.top, c.right, c.bottom);
            ::DrawTextW(dc, text.c_str(), -1, &rect, format);
            RestoreDC(dc, saved);
        } else {
            ::DrawTextW(dc, text.c_str(), -1, &rect, format);
        }
        // The font belongs to the context's cache, so it must not stay selected here: GDI objects
        // may not be deleted while a DC holds them.
        SelectObject(dc, old_font);
        // GDI may hold the text back in its batch. Later commands write to the bitmap's memory
        // directly, and without the flush they could land beneath text that was meant to be under
        // them.
        GdiFlush();
    }

private:
    Canvas& canvas_;
    CanvasView view_;
    DrawingContext& context_;
};

// The part of the picture to draw, in the picture's own pixels: the command's rectangle, or the
// whole picture when it names none.
Rect SourceOf(const draw::Image& command, Gdiplus::GpImage* image) {
    if (command.source) return *command.source;
    UINT w = 0, h = 0;
    gp::GdipGetImageWidth(image, &w);
    gp::GdipGetImageHeight(image, &h);
    return {0, 0, static_cast<float>(w), static_cast<float>(h)};
}

}  // namespace

void StartGdiplus() {
    static Once once;
    once.Run([] {
        Gdiplus::GdiplusStartupInput input;  // version 1, no callback, background thread, external codecs
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    });
}

// Failed decodes and failed fonts are cached as null, hence the check on each entry.
DrawingContext::~DrawingContext() {
    for (auto& [name, image] : images) {
        if (image) gp::GdipDisposeImage(static_cast<Gdiplus::GpImage*>(image));
    }
    for (auto& [key, font] : fonts) {
        if (font) DeleteObject(font);
    }
    if (image_attributes) gp::GdipDisposeImageAttributes(static_cast<Gdiplus::GpImageAttributes*>(image_attributes));
    if (memory_dc) DeleteDC(memory_dc);
}

std::unique_ptr<DrawingContext> CreateDrawingContext(float scale) {
    StartGdiplus();
    auto context = std::make_unique<DrawingContext>();
    context->scale = scale;
    context->right_to_left = ArabicIsShown();
    Gdiplus::GpImageAttributes* attributes = nullptr;
    if (gp::GdipCreateImageAttributes(&attributes) == Gdiplus::Ok && attributes) {
        // Bicubic scaling also samples beyond the edge of the source. Mirrored copies there give
        // it real colours to blend with, where transparent surroundings would leave a faded rim.
        gp::GdipSetImageAttributesWrapMode(attributes, Gdiplus::WrapModeTileFlipXY, 0, FALSE);
        context->image_attributes = attributes;
    }
    context->memory_dc = CreateCompatibleDC(nullptr);
    return context;
}

HFONT GetFont(DrawingContext& context, float size, std::uint16_t weight, bool underline) {
    // Keyed by the rounded device size, so nearby sizes share a font: at scale 1.5, size 12 gives
    // 18 pixels, and so does 12.1 (18.15).
    const FontKey key{RoundToDevice(size * context.scale), weight, underline};
    for (const auto& [cached, font] : context.fonts) {
        if (cached == key) return font;
    }
    const wchar_t* face = L"Segoe UI";
    int gdi_weight = weight;
    if (weight == 100) {
        face = L"Segoe UI Light";
        gdi_weight = 300;
    } else if (weight == 600) {
        face = L"Segoe UI Semibold";
    }
    // A negative height asks for the em size in pixels; a positive one would include the internal
    // leading and give smaller letters.
    HFONT font = CreateFontW(-key.pixels, 0, 0, 0, gdi_weight, FALSE, underline, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, face);
    context.fonts.emplace_back(key, font);
    return font;
}

// Uses the same text conversion and font cache as DrawText, so that layout and drawing agree on
// the width. Gives 0 without a memory DC or with a scale that cannot be divided by.
float MeasureText(DrawingContext& context, std::string_view text, float size, std::uint16_t weight) {
    if (!context.memory_dc || context.scale <= 0) return 0;
    const std::wstring wide = DrawableWide(text);
    HGDIOBJ old = SelectObject(context.memory_dc, GetFont(context, size, weight, false));
    SIZE extent{0, 0};
    GetTextExtentPoint32W(context.memory_dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    SelectObject(context.memory_dc, old);
    // Back from device to logical pixels: 45 device pixels at scale 1.5 are 30.
    return static_cast<float>(extent.cx) / context.scale;
}

MeasureTextFn MeasureWith(DrawingContext& context) {
    return [&context](std::string_view text, float size, std::uint16_t weight) {
        return MeasureText(context, text, size, weight);
    };
}

// Pictures are looked up by name alone, so two assets must not share one. The context owns the
// result and callers must not dispose it.
void* CachedImage(DrawingContext& context, const ImageAsset& asset) {
    for (const auto& [name, image] : context.images) {
        if (name == asset.name) return image;
    }
    ++context.decode_attempts;
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (IStream* stream = SHCreateMemStream(asset.bytes.data(), static_cast<UINT>(asset.bytes.size()))) {
        if (gp::GdipCreateBitmapFromStream(stream, &bitmap) != Gdiplus::Ok) bitmap = nullptr;
        // Drops only the reference held here; the bitmap keeps its own for as long as it needs the
        // stream.
        stream->Release();
    }
    context.images.emplace_back(std::string(asset.name), bitmap);
    return bitmap;
}

void TakePictures(DrawingContext& into, DrawingContext& from) {
    for (auto& [name, image] : from.images) {
        const bool known = std::any_of(into.images.begin(), into.images.end(),
                                       [&](const auto& held) { return held.first == name; });
        if (!known) {
            // The pointer is taken out of `from`, so that exactly one context disposes the
            // picture.
            into.images.emplace_back(std::move(name), std::exchange(image, nullptr));
        } else if (image) {
            gp::GdipDisposeImage(static_cast<Gdiplus::GpImage*>(std::exchange(image, nullptr)));
        }
    }
    // Clearing the list disposes nothing, as the entries are plain pointers; the loop above has
    // moved or disposed each one.
    from.images.clear();
    for (ScaledPicture& picture : from.scaled) {
        const bool known = std::any_of(into.scaled.begin(), into.scaled.end(), [&](const ScaledPicture& held) {
            return held.name == picture.name && held.source == picture.source && held.width == picture.width &&
                   held.height == picture.height && held.offset_x == picture.offset_x &&
                   held.offset_y == picture.offset_y && held.bounds == picture.bounds;
        });
        if (known) continue;
        // Makes room first, so the list never grows past its limit here.
        if (into.scaled.size() >= DrawingContext::kScaledPictures) into.scaled.erase(into.scaled.begin());
        into.scaled.push_back(std::move(picture));
    }
    from.scaled.clear();
}

// The members start out null and zero, so the Release inside the assignment finds nothing to free.
Canvas::Canvas(Canvas&& other) noexcept { *this = std::move(other); }

// Frees what this canvas held, then leaves `other` as an empty 0 x 0 canvas whose destructor does
// nothing.
Canvas& Canvas::operator=(Canvas&& other) noexcept {
    if (this != &other) {
        Release();
        dc_ = std::exchange(other.dc_, nullptr);
        bitmap_ = std::exchange(other.bitmap_, nullptr);
        old_ = std::exchange(other.old_, nullptr);
        bits_ = std::exchange(other.bits_, nullptr);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

Canvas::~Canvas() { Release(); }

void Canvas::Release() {
    // The bitmap must leave the DC before it is deleted, so the one that was there at first is
    // selected back.
    if (dc_ && old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
    dc_ = nullptr;
    bitmap_ = nullptr;
    old_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
}

// The view only points into the bitmap, so it must not be used after the canvas is released or
// assigned to. It carries no clip; callers set their own.
CanvasView Canvas::view() const {
    GdiFlush();
    if (!bits_) return {};
    return {static_cast<std::uint8_t*>(bits_), width_, height_, std::nullopt};
}

Canvas CreateCanvas(int width, int height) {
    Canvas canvas;
    if (width <= 0 || height <= 0) return canvas;
    canvas.dc_ = CreateCompatibleDC(nullptr);
    if (!canvas.dc_) return canvas;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    // At four bytes a pixel each row is already a multiple of four bytes long, so rows follow each
    // other without padding.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    canvas.bitmap_ = CreateDIBSection(canvas.dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!canvas.bitmap_ || !bits) {
        // A failed bitmap leaves a 0 x 0 canvas on which every pixel loop does nothing.
        if (canvas.bitmap_) DeleteObject(canvas.bitmap_);
        canvas.bitmap_ = nullptr;
        return canvas;
    }
    // Bits and size are set only from here on, once every step has worked; a canvas with a size
    // therefore has pixels.
    canvas.old_ = SelectObject(canvas.dc_, canvas.bitmap_);
    canvas.bits_ = bits;
    canvas.width_ = width;
    canvas.height_ = height;
    return canvas;
}

// Looks for a picture scaled alike and otherwise scales and stores one. Also null when the
// destination is empty or too large. The pointer leads into the context's list, so use it before
// the next call, which may move or drop entries.
const ScaledPicture* CachedScaledPicture(DrawingContext& context, const draw::Image& command) {
    auto* image = static_cast<Gdiplus::GpImage*>(CachedImage(context, *command.asset));
    if (!image) return nullptr;
    const float s = context.scale;
    const Rect source = SourceOf(command, image);
    const DeviceRect bounds = PictureBounds(command.dest, s);
    // The picture's place within its bounds; the same for every position with
    // the same fraction of a pixel, so the pixels can be reused there.
    const float width = command.dest.width * s, height = command.dest.height * s;
    // For example, at scale 2 an x of 10.25 is 20.5 device pixels; with bounds starting at 20 the
    // offset is 0.5. An x of 30.25 gives 60.5 and again 0.5, so both use the same pixels.
    const float offset_x = command.dest.x * s - static_cast<float>(bounds.left);
    const float offset_y = command.dest.y * s - static_cast<float>(bounds.top);
    const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    // Exact comparison of floats is enough: a tiny difference only means scaling once more.
    for (const ScaledPicture& picture : context.scaled) {
        if (picture.name == command.asset->name && picture.source == source && picture.width == width &&
            picture.height == height && picture.offset_x == offset_x && picture.offset_y == offset_y &&
            picture.bounds.right - picture.bounds.left == w && picture.bounds.bottom - picture.bounds.top == h) {
            return &picture;
        }
    }
    // At most 2^26 pixels, which is 256 MiB at four bytes each; 8192 x 8192 just passes. The
    // product is taken in 64 bits because it could overflow an int.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1LL << 26)) return nullptr;
    ScaledPicture picture{command.asset->name, source, width, height, offset_x, offset_y, bounds, {}};
    // All zero is fully transparent in premultiplied form, so whatever the picture does not cover
    // leaves the canvas as it is.
    picture.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    ++context.scale_runs;
    Gdiplus::GpBitmap* target = nullptr;
    // GDI+ draws straight into the vector's memory without a copy, so the vector must not be
    // resized until the target is disposed.
    if (gp::GdipCreateBitmapFromScan0(w, h, w * 4, PixelFormat32bppPARGB, picture.pixels.data(), &target) ==
            Gdiplus::Ok &&
        target) {
        Gdiplus::GpGraphics* graphics = nullptr;
        if (gp::GdipGetImageGraphicsContext(target, &graphics) == Gdiplus::Ok && graphics) {
            gp::GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
            gp::GdipSetPixelOffsetMode(graphics, Gdiplus::PixelOffsetModeHighQuality);
            gp::GdipDrawImageRectRect(graphics, image, offset_x, offset_y, width, height, source.x, source.y,
                                      source.width, source.height, Gdiplus::UnitPixel,
                                      static_cast<Gdiplus::GpImageAttributes*>(context.image_attributes),
                                      nullptr, nullptr);
            gp::GdipDeleteGraphics(graphics);
        }
        gp::GdipDisposeImage(target);
    }
    if (context.scaled.size() >= DrawingContext::kScaledPictures) context.scaled.erase(context.scaled.begin());
    context.scaled.push_back(std::move(picture));
    return &context.scaled.back();
}

void RasterizeFrame(const Frame& frame, Canvas& canvas, DrawingContext& context,
                    const std::optional<DeviceRect>& clip) {
    CanvasView view = canvas.view();
    // This clip holds for the pixels written directly; GDI knows nothing of it and gets its own
    // below.
    view.clip = clip;
    HDC dc = canvas.dc();
    int saved = 0;
    if (clip && dc) {
        // Text is drawn by GDI: the same clip for it.
        saved = SaveDC(dc);
        IntersectClipRect(dc, clip->left, clip->top, clip->right, clip->bottom);
    }
    GdiPainter painter(canvas, view, context);
    Rasterize(frame, view, context.scale, painter);
    // SaveDC never gives 0 on success, so 0 means that nothing was saved.
    if (saved) RestoreDC(dc, saved);
    GdiFlush();
}

// The order matters: find the area, clear it, then draw all of `after` clipped to it. Drawing
// blends over what is there, so without the clearing the old frame would show through.
DeviceRect RepaintFrame(const Frame* before, const Frame& after, Canvas& canvas, DrawingContext& context) {
    const DeviceRect all{0, 0, canvas.width(), canvas.height()};
    const DeviceRect changed =
        before ? ChangedArea(*before, after, context.scale, canvas.width(), canvas.height()) : all;
    if (changed.empty()) return changed;
    CanvasView view = canvas.view();
    view.clip = changed;
    Clear(view);
    // When everything changed no clip is needed, and the DC's state need not be saved and
    // restored.
    RasterizeFrame(after, canvas, context, changed == all ? std::nullopt : std::optional<DeviceRect>(changed));
    return changed;
}

}  // namespace nmb::win
