// The drawing layer on the real GDI and GDI+ under Wine: canvases, fonts, text
// measuring and drawing, and the embedded pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "ui/images.hpp"
#include "win/raster/raster.hpp"

namespace nmb::win {
namespace {

struct Pixel {
    std::uint8_t b, g, r, a;
};

Pixel At(const Canvas& canvas, int x, int y) {
    const std::uint8_t* p = canvas.view().at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

Frame FrameOf(std::vector<DrawCommand> commands, float width = 100, float height = 60) {
    Frame frame;
    frame.commands = std::move(commands);
    frame.width = width;
    frame.height = height;
    return frame;
}

TEST(Canvas, StartsTransparentBlackAtItsDeviceSize) {
    Canvas canvas = CreateCanvas(30, 20);
    ASSERT_NE(canvas.dc(), nullptr);
    CanvasView view = canvas.view();
    ASSERT_EQ(view.width, 30);
    ASSERT_EQ(view.height, 20);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) ASSERT_EQ(*reinterpret_cast<const std::uint32_t*>(view.at(x, y)), 0u);
    }
    Canvas empty = CreateCanvas(0, 5);
    EXPECT_EQ(empty.view().pixels, nullptr);
}

// White text at opacity 0.4 over a mid-grey, half-transparent fill: every pixel
// the text touched moves 40 % of the way to white and keeps the fill's alpha;
// pixels it did not touch stay as they were.
TEST(RasterizeFrame, TextBelowFullOpacityBlendsAndKeepsAlpha) {
    auto context = CreateDrawingContext(1);
    Canvas canvas = CreateCanvas(100, 40);
    draw::Text text;
    text.text = "HHHH";
    text.rect = {4, 4, 90, 30};
    text.size = 24;
    text.weight = 700;
    text.colour = 0xFFFFFFFF;
    text.opacity = 0.4f;
    RasterizeFrame(FrameOf({draw::FillRect{{0, 0, 100, 40}, 0x80646464}, text}), canvas, *context);

    // The fill alone: 0x64 x 0.502 premultiplied, alpha 128.
    const Pixel corner = At(canvas, 98, 38);
    int touched = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 100; ++x) {
            const Pixel p = At(canvas, x, y);
            ASSERT_EQ(p.a, corner.a) << x << "," << y;
            if (p.r == corner.r) continue;
            ++touched;
            // The full-ink pixels land at old + 0.4 x (255 - old).
            ASSERT_GT(p.r, corner.r);
            ASSERT_LE(p.r, static_cast<int>(corner.r + 0.4 * (255 - corner.r) + 1.0));
        }
    }
    EXPECT_GT(touched, 20);
    // Somewhere the ink was full, so the 40 % step is reached exactly (within rounding).
    int brightest = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 100; ++x) brightest = std::max<int>(brightest, At(canvas, x, y).r);
    }
    EXPECT_NEAR(brightest, corner.r + 0.4 * (255 - corner.r), 1.0);
}

TEST(RasterizeFrame, APictureLandsWhereAsked) {
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        auto context = CreateDrawingContext(scale);
        Canvas canvas = CreateCanvas(static_cast<int>(100 * scale), static_cast<int>(60 * scale));
        draw::Image image{&images::installer_bg, {20, 10, 30, 20}, Rect{0, 0, 660, 356}};
        RasterizeFrame(FrameOf({image}), canvas, *context);
        const DeviceRect r = ToDevice(image.dest, scale);
        // Inside (away from the filtered edge) the opaque JPEG covers every pixel.
        for (int y = r.top + 2; y < r.bottom - 2; ++y) {
            for (int x = r.left + 2; x < r.right - 2; ++x) {
                const Pixel p = At(canvas, x, y);
                ASSERT_NE(p.r | p.g | p.b, 0) << x << "," << y;
            }
        }
        // Outside it nothing was drawn.
        for (auto [x, y] : std::array<std::pair<int, int>, 4>{{{r.left - 2, r.top + 4}, {r.right + 1, r.top + 4},
                                                                {r.left + 4, r.top - 2}, {r.left + 4, r.bottom + 1}}}) {
            const Pixel p = At(canvas, x, y);
            EXPECT_EQ(p.r | p.g | p.b | p.a, 0) << x << "," << y;
        }
    }
}

TEST(RasterizeFrame, APictureThatDoesNotDecodeDrawsNothingAndIsNotTriedAgain) {
    static const std::uint8_t kGarbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3, 4, 5};
    const ImageAsset broken{"broken_picture", kGarbage, 10, 10};
    auto context = CreateDrawingContext(1);
    Canvas canvas = CreateCanvas(40, 40);
    const Frame frame = FrameOf({draw::Image{&broken, {0, 0, 40, 40}, std::nullopt}});
    RasterizeFrame(frame, canvas, *context);
    RasterizeFrame(frame, canvas, *context);
    EXPECT_EQ(context->decode_attempts, 1u);
    EXPECT_EQ(CachedImage(*context, broken), nullptr);
    EXPECT_EQ(context->decode_attempts, 1u);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) ASSERT_EQ(At(canvas, x, y).a, 0);
    }
    // A good picture is decoded once as well, then served from the cache.
    EXPECT_NE(CachedImage(*context, images::folder), nullptr);
    EXPECT_NE(CachedImage(*context, images::folder), nullptr);
    EXPECT_EQ(context->decode_attempts, 2u);
}

std::wstring FaceOf(HFONT font, LONG& weight, LONG& height) {
    LOGFONTW info{};
    EXPECT_NE(GetObjectW(font, sizeof(info), &info), 0);
    weight = info.lfWeight;
    height = info.lfHeight;
    return info.lfFaceName;
}

TEST(GetFont, FacesAndWeightsByRequestedWeightAndCachedBySizeAtTheScale) {
    struct Case {
        std::uint16_t weight;
        const wchar_t* face;
        LONG gdi_weight;
    };
    const Case cases[] = {{100, L"Segoe UI Light", 300},
                          {400, L"Segoe UI", 400},
                          {600, L"Segoe UI Semibold", 600},
                          {700, L"Segoe UI", 700}};
    auto context = CreateDrawingContext(1.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        HFONT font = GetFont(*context, 12, c.weight, false);
        ASSERT_NE(font, nullptr);
        LONG weight = 0, height = 0;
        EXPECT_EQ(FaceOf(font, weight, height), c.face);
        EXPECT_EQ(weight, c.gdi_weight);
        EXPECT_EQ(height, -18);  // 12 x 1.5
        EXPECT_EQ(GetFont(*context, 12, c.weight, false), font);
    }
    // Sizes that round to the same device pixels share a font; underline does not.
    EXPECT_EQ(GetFont(*context, 12.2f, 400, false), GetFont(*context, 12, 400, false));
    EXPECT_NE(GetFont(*context, 12, 400, true), GetFont(*context, 12, 400, false));
    EXPECT_EQ(context->fonts.size(), 5u);
}

TEST(MeasureText, WidthsGrowWithTheTextAndTheSizeAndAreLogical) {
    auto one = CreateDrawingContext(1);
    auto two = CreateDrawingContext(2);
    const float empty = MeasureText(*one, "", 12, 400);
    const float a = MeasureText(*one, "Install", 12, 400);
    const float b = MeasureText(*one, "Install now", 12, 400);
    const float big = MeasureText(*one, "Install now", 20, 400);
    EXPECT_EQ(empty, 0);
    EXPECT_GT(a, 10);
    EXPECT_GT(b, a);
    EXPECT_GT(big, b * 1.4f);
    // The same text at scale 2 is about as wide in logical pixels.
    EXPECT_NEAR(MeasureText(*two, "Install now", 12, 400), b, b * 0.15f);
    // A tab measures as four blanks.
    EXPECT_EQ(MeasureText(*one, "a\tb", 12, 400), MeasureText(*one, "a    b", 12, 400));
    // The measure handed to the layouts is the same operation.
    EXPECT_EQ(MeasureWith(*one)("Install now", 12, 400), b);
}

}  // namespace
}  // namespace nmb::win
