#include "pixels/pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace nmb {
namespace {

using Pixel = std::array<int, 4>;  // blue, green, red, alpha

// Widens the bytes to int, so a failed comparison prints numbers instead of characters.
Pixel At(PixelBuffer& buffer, int x, int y) {
    const std::uint8_t* p = buffer.view().at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Writes straight to the bytes and so ignores any clip. Values must lie in 0 to 255, since the
// cast would wrap others.
void Paint(PixelBuffer& buffer, Pixel value) {
    for (std::size_t i = 0; i < buffer.bytes.size(); i += 4) {
        for (int c = 0; c < 4; ++c) buffer.bytes[i + c] = static_cast<std::uint8_t>(value[c]);
    }
}

// Counts the pixels that differ from `value`, and their bounding box.
struct Touched {
    int count = 0;
    // Starts inside out, so the first differing pixel sets all four edges through min and max. If
    // no pixel differs it stays that way, with right below left.
    DeviceRect box{1 << 30, 1 << 30, -1, -1};
};
Touched TouchedPixels(PixelBuffer& buffer, Pixel value) {
    Touched t;
    for (int y = 0; y < buffer.height; ++y) {
        for (int x = 0; x < buffer.width; ++x) {
            if (At(buffer, x, y) == value) continue;
            ++t.count;
            // Right and bottom are exclusive, hence the + 1: a single pixel at (3, 2) gives {3, 2,
            // 4, 3}.
            t.box = {std::min(t.box.left, x), std::min(t.box.top, y), std::max(t.box.right, x + 1),
                     std::max(t.box.bottom, y + 1)};
        }
    }
    return t;
}

// Counts the image and text commands it is handed and leaves the canvas alone, so what ends up in
// the buffer comes from the rasteriser itself.
class NoPainter : public CommandPainter {
public:
    void DrawImage(const draw::Image&) override { ++images; }
    void DrawText(const draw::Text&) override { ++texts; }
    int images = 0, texts = 0;
};

TEST(DeviceRect, RoundsHalfAwayFromZeroAndSaturates) {
    // The input is x, y, width, height and the result left, top, right, bottom: 0.5 goes to 1, 1.5
    // to 2, and the far edges, both at 2.5, to 3.
    EXPECT_EQ(ToDevice({0.5f, 1.5f, 2.0f, 1.0f}, 1.0f), (DeviceRect{1, 2, 3, 3}));
    // Negative halves move away from zero too: -0.5 gives -1, where rounding half up would give 0.
    // With no size, both edges land on the same pixel.
    EXPECT_EQ(ToDevice({-0.5f, -1.5f, 0.0f, 0.0f}, 1.0f), (DeviceRect{-1, -2, -1, -2}));
    EXPECT_EQ(ToDevice({10, 10, 100, 50}, 1.5f), (DeviceRect{15, 15, 165, 90}));
    // Converting NaN or an out-of-range float to int is undefined in C++, so these inputs need an
    // answer of their own: 0 for NaN, the nearest limit for the others.
    EXPECT_EQ(SaturatingInt(NAN), 0);
    EXPECT_EQ(SaturatingInt(3e9f), 2147483647);
    // The lowest int is spelled as a difference because 2147483648 does not fit an int before the
    // minus sign applies.
    EXPECT_EQ(SaturatingInt(-3e9f), -2147483647 - 1);
}

TEST(FillRect, BlendsSourceOverWhite) {
    PixelBuffer buffer(4, 4);
    Paint(buffer, {255, 255, 255, 255});
    // Width 2 from 1 covers pixels 1 and 2 on both axes, the four pixels counted at the end.
    FillRect(buffer.view(), {{1, 1, 2, 2}, 0x509F7B75}, 1.0f);
    const float a = 0x50 / 255.0f;
    // Source over a white background. For blue, a is 80 / 255 = 0.314, so 0.686 x 255 + 159 x
    // 0.314 = 224.9, which rounds to 225.
    auto channel = [&](int value) { return static_cast<int>(std::round((1 - a) * 255 + value * a)); };
    // 0x509F7B75: red 0x75, green 0x7B, blue 0x9F.
    EXPECT_EQ(At(buffer, 1, 1), (Pixel{channel(0x9F), channel(0x7B), channel(0x75), 255}));
    // The same pixel as plain numbers, so an error shared by the formula above and the code under
    // test would still show.
    EXPECT_EQ(At(buffer, 1, 1), (Pixel{225, 214, 212, 255}));
    EXPECT_EQ(At(buffer, 0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(At(buffer, 3, 3), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(TouchedPixels(buffer, {255, 255, 255, 255}).count, 4);
}

TEST(FillRect, TransparentColourAndOffCanvasAreasDoNothing) {
    PixelBuffer buffer(4, 4);
    // Alpha 0 must win over the white in the colour bytes; nothing may be added to the pixels.
    FillRect(buffer.view(), {{0, 0, 4, 4}, 0x00FFFFFF}, 1.0f);
    // Ends at -5 on both axes, wholly off the canvas.
    FillRect(buffer.view(), {{-10, -10, 5, 5}, 0xFFFFFFFF}, 1.0f);
    // Cut at the canvas edge, this leaves pixels 2 and 3 on both axes, the four counted below.
    FillRect(buffer.view(), {{2, 2, 100, 100}, 0xFF0000FF}, 1.0f);
    EXPECT_EQ(TouchedPixels(buffer, {0, 0, 0, 0}).count, 4);
    // The lowest byte of a colour is red and the highest alpha, so 0xFF0000FF is opaque red, while
    // a pixel in memory starts with blue.
    EXPECT_EQ(At(buffer, 3, 3), (Pixel{0, 0, 255, 255}));
    PixelBuffer empty(0, 0);
    // A canvas without pixels has nothing to compare; the call just has to return.
    FillRect(empty.view(), {{0, 0, 4, 4}, 0xFFFFFFFF}, 1.0f);
}

TEST(Border, WidthInDevicePixels) {
    struct Case {
        float scale;
        // The width of 1 times the scale, rounded: 1.25 gives 1 and 1.5 gives 2.
        int thickness;
    } cases[] = {{1.0f, 1}, {1.25f, 1}, {1.5f, 2}, {2.0f, 2}};
    for (const Case& c : cases) {
        PixelBuffer buffer(64, 64);
        DrawBorder(buffer.view(), {{4, 4, 20, 20}, 0xFFFFFFFF, 1.0f}, c.scale);
        DeviceRect r = ToDevice({4, 4, 20, 20}, c.scale);
        // A border is its outer rectangle less the inner one. At scale 1 that is 20 x 20 - 18 x 18
        // = 76 pixels, at scale 1.5 it is 30 x 30 - 26 x 26 = 224.
        int inside = (r.right - r.left - 2 * c.thickness) * (r.bottom - r.top - 2 * c.thickness);
        int all = (r.right - r.left) * (r.bottom - r.top);
        EXPECT_EQ(TouchedPixels(buffer, {0, 0, 0, 0}).count, all - inside) << c.scale;
        // The first pixel inside the top left corner stays empty, while its left neighbour is the
        // innermost column of the border. Together they fix the thickness to the pixel.
        EXPECT_EQ(At(buffer, r.left + c.thickness, r.top + c.thickness), (Pixel{0, 0, 0, 0})) << c.scale;
        EXPECT_EQ(At(buffer, r.left + c.thickness - 1, r.top + c.thickness), (Pixel{255, 255, 255, 255})) << c.scale;
    }
}

// The horizontal and the vertical sides both include the corner pixels, so a translucent border is
// darker there. With the opaque colour of the test above this cannot be seen.
TEST(Border, CornersAreBlendedTwice) {
    PixelBuffer buffer(8, 8);
    Paint(buffer, {255, 255, 255, 255});
    DrawBorder(buffer.view(), {{0, 0, 8, 8}, 0x80000000, 1.0f}, 1.0f);
    const float a = 0x80 / 255.0f;
    int once = static_cast<int>(std::round((1 - a) * 255));
    // Starts from the rounded first result because the canvas holds bytes between the two passes:
    // 255 becomes 127, then 127 becomes 63.
    int twice = static_cast<int>(std::round((1 - a) * once));
    EXPECT_EQ(At(buffer, 3, 0)[0], once);
    EXPECT_EQ(At(buffer, 0, 0)[0], twice);
    EXPECT_EQ(At(buffer, 7, 7)[0], twice);
    EXPECT_EQ(At(buffer, 3, 3)[0], 255);
}

TEST(Shadow, ReachesThreeSigmaBeyondTheShiftedRectangle) {
    // The values 270 and 4 move the rectangle 4 down, to 50..70 across and 54..74 down; the blur
    // of 12 is halved to sigma 6. Bounds round outwards: in the last case below, three times 0.5
    // around 10..20 gives 8.5 and 21.5, which become 8 and 22.
    draw::Shadow shadow{{50, 50, 20, 20}, 270, 4, 12, 0xFF000000, 0.5f};
    // sigma 6 at scale 1: 18 pixels on every side of the rectangle moved 4 down.
    EXPECT_EQ(ShadowBounds(shadow, 1.0f), (DeviceRect{32, 36, 88, 92}));
    // Scale 2: sigma 12, 36 pixels.
    EXPECT_EQ(ShadowBounds(shadow, 2.0f), (DeviceRect{64, 72, 176, 184}));
    // A blur of 0 still has sigma 0.5.
    EXPECT_EQ(ShadowBounds({{10, 10, 10, 10}, 0, 0, 0, 0xFF000000, 1}, 1.0f), (DeviceRect{8, 8, 22, 22}));

    PixelBuffer buffer(160, 160);
    Paint(buffer, {255, 255, 255, 255});
    DrawShadow(buffer.view(), shadow, 1.0f);
    Touched t = TouchedPixels(buffer, {255, 255, 255, 255});
    // Bounds are a limit, not an exact fit: near three sigma the shadow is so faint that a byte
    // may not change, so the touched box can be smaller.
    EXPECT_GE(t.box.left, 32);
    EXPECT_GE(t.box.top, 36);
    EXPECT_LE(t.box.right, 88);
    EXPECT_LE(t.box.bottom, 92);
    // The centre is darkened by about half the opacity of the colour.
    Pixel centre = At(buffer, 60, 64);
    // At the centre the edges lie 10 pixels or 1.67 sigma away. Each axis covers about 0.9, their
    // product is a little over 0.8, and the opacity of 0.5 halves it. The tolerance of 6 absorbs
    // the rough figure.
    EXPECT_NEAR(centre[0], 255 * (1 - 0.5 * 0.83), 6);
    EXPECT_EQ(centre[3], 255);
    // Symmetric around the shifted centre.
    EXPECT_EQ(At(buffer, 45, 64), At(buffer, 74, 64));
    // Pixel centres sit at a half: 49.5 and 78.5 are both 14.5 from the middle at 64, as 45.5 and
    // 74.5 are from 60 in the line above.
    EXPECT_EQ(At(buffer, 60, 49), At(buffer, 60, 78));
}

TEST(Shadow, CoverageOfOneSpanMatchesTheFormula) {
    // One row of a very long shadow: the row term is almost 1, so the column term shows.
    draw::Shadow shadow{{10, -1000, 10, 3000}, 0, 0, 4, 0xFF000000, 1};
    PixelBuffer buffer(40, 1);
    Paint(buffer, {255, 255, 255, 255});
    DrawShadow(buffer.view(), shadow, 1.0f);
    // The cumulative normal distribution. The difference of two values is the share of a blurred
    // span, here from 10 to 20, that reaches a point.
    auto phi = [](double z) { return 0.5 * (1 + std::erf(z / std::sqrt(2.0))); };
    for (int x = 0; x < 40; ++x) {
        // Sampled at the pixel centre with sigma 2, half the blur of 4. Pixel 10 gets phi(0.25) -
        // phi(-4.75) = 0.599, so white drops to about 102.
        double coverage = phi((x + 0.5 - 10) / 2) - phi((x + 0.5 - 20) / 2);
        // Allows one level of rounding. This also covers the columns beyond three sigma, where the
        // formula still gives a trace of up to about 0.3 levels.
        EXPECT_NEAR(At(buffer, x, 0)[0], 255 * (1 - coverage), 1.01) << x;
    }
}

TEST(Fade, CrossFadesTowardsTheColour) {
    PixelBuffer buffer(2, 1);
    Paint(buffer, {100, 100, 100, 255});
    // The last number is the share of the old picture that is kept: red becomes 100 x 0.5 + 255 x
    // 0.5 = 177.5, rounded to 178, and blue and green halve to 50.
    DrawFade(buffer.view(), {{0, 0, 1, 1}, 0xFF0000FF, 0.5f}, 1.0f);
    EXPECT_EQ(At(buffer, 0, 0), (Pixel{50, 50, 178, 255}));
    EXPECT_EQ(At(buffer, 1, 0), (Pixel{100, 100, 100, 255}));
    // Keep 1 leaves the picture as it is.
    DrawFade(buffer.view(), {{0, 0, 2, 1}, 0xFF0000FF, 1.0f}, 1.0f);
    EXPECT_EQ(At(buffer, 1, 0), (Pixel{100, 100, 100, 255}));
}

// Writes all of row 0 whatever the text's rectangle, so a test can tell the pixels Rasterize
// reworks after the painter from those it leaves. The view points into the buffer, which must
// outlive the painter.
class TextPainter : public CommandPainter {
public:
    explicit TextPainter(CanvasView canvas) : canvas_(canvas) {}
    void DrawImage(const draw::Image&) override {}
    // Stands in for GDI: writes pure white with a garbage alpha byte.
    void DrawText(const draw::Text&) override {
        for (int x = 0; x < canvas_.width; ++x) {
            std::uint8_t* p = canvas_.at(x, 0);
            p[0] = p[1] = p[2] = 255;
            p[3] = 7;
        }
    }

private:
    CanvasView canvas_;
};

TEST(Rasterize, TextOpacityKeepsAlphaAndMixesColour) {
    PixelBuffer buffer(20, 1);
    Paint(buffer, {0, 0, 0, 200});
    TextPainter painter(buffer.view());
    Frame frame;
    draw::Text text;
    // Covers 5 to 10, so with two pixels more on each side columns 3 to 11 are mixed. The checks
    // below take the last column inside and the first one outside at both ends.
    text.rect = {5, 0, 5, 1};
    text.opacity = 0.4f;
    frame.commands.push_back(text);
    // The mix needs the pixels as they were before the painter ran: 0 + 0.4 x 255 = 102, with the
    // old alpha of 200 in place of the painter's 7.
    Rasterize(frame, buffer.view(), 1.0f, painter);
    // Inside [left-2, right+2) the colour moved 40 % towards the text, alpha kept.
    EXPECT_EQ(At(buffer, 3, 0), (Pixel{102, 102, 102, 200}));
    EXPECT_EQ(At(buffer, 11, 0), (Pixel{102, 102, 102, 200}));
    // Outside it, the painter's result stands.
    EXPECT_EQ(At(buffer, 2, 0), (Pixel{255, 255, 255, 7}));
    EXPECT_EQ(At(buffer, 12, 0), (Pixel{255, 255, 255, 7}));
}

TEST(Rasterize, CommandsInOrderThenOpaqueRectangle) {
    PixelBuffer buffer(10, 10);
    NoPainter painter;
    Frame frame;
    // Over an empty canvas, white at alpha 128 is stored premultiplied, as 128 in all four bytes.
    frame.commands.push_back(draw::FillRect{{0, 0, 10, 10}, 0x80FFFFFF});
    frame.commands.push_back(draw::Image{});
    frame.commands.push_back(draw::Text{});
    // Comes after the translucent white and must replace it in the left half; in the other order
    // the pixel at (1, 1) would not be black.
    frame.commands.push_back(draw::FillRect{{0, 0, 5, 10}, 0xFF000000});
    // Applied after the commands, it raises alpha to 255 in the top half and leaves the colour
    // bytes alone: (8, 1) and (8, 8) differ in alpha alone.
    frame.opaque = Rect{0, 0, 10, 5};
    Rasterize(frame, buffer.view(), 1.0f, painter);
    EXPECT_EQ(painter.images, 1);
    EXPECT_EQ(painter.texts, 1);
    EXPECT_EQ(At(buffer, 1, 1), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(At(buffer, 8, 1), (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(At(buffer, 8, 8), (Pixel{128, 128, 128, 128}));
}

}  // namespace
}  // namespace nmb

namespace nmb {
namespace {

// Shadows skip what a later opaque fill paints over; the picture must not change.
TEST(Rasterize, SkippingWorkUnderLaterOpaqueFillsKeepsThePicture) {
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        Frame frame;
        frame.commands.push_back(draw::FillRect{{0, 0, 120, 120}, 0x40FF8000});
        // Has the same rectangle as the opaque fill further down, but its blur reaches beyond it,
        // so that rim must still be drawn.
        frame.commands.push_back(draw::Shadow{{20, 20, 70, 60}, 270, 3, 12, 0x99000000, 0.35f});
        // Sticks out above and below the later fill, where it mixes with the shadow's rim; a
        // shadow cut too far would show up here as well.
        frame.commands.push_back(draw::Fade{{30, 10, 40, 100}, 0xFF202020, 0.6f});
        frame.commands.push_back(draw::FillRect{{20, 20, 70, 60}, 0xFF422623});
        // Alpha 0xFE is just short of opaque, so what lies below still counts and this fill must
        // not be taken as cover.
        frame.commands.push_back(draw::FillRect{{25, 25, 30, 30}, 0xFE00FF00});
        const int size = RoundToDevice(120 * scale);
        PixelBuffer fast(size, size), plain(size, size);
        NoPainter painter;
        Rasterize(frame, fast.view(), scale, painter);
        // The reference calls the drawing functions one by one, in the order of the commands, so
        // none of them can know about a later fill.
        FillRect(plain.view(), std::get<draw::FillRect>(frame.commands[0]), scale);
        DrawShadow(plain.view(), std::get<draw::Shadow>(frame.commands[1]), scale);
        DrawFade(plain.view(), std::get<draw::Fade>(frame.commands[2]), scale);
        FillRect(plain.view(), std::get<draw::FillRect>(frame.commands[3]), scale);
        FillRect(plain.view(), std::get<draw::FillRect>(frame.commands[4]), scale);
        // Compares all bytes, alpha included, with no tolerance.
        EXPECT_EQ(fast.bytes, plain.bytes) << scale;
    }
}

}  // namespace
}  // namespace nmb

namespace nmb {
namespace {

// A clipped drawing of the pixel commands (fills, borders, shadows, fades, shapes,
// the opaque rectangle), after clearing the clip, equals a whole drawing inside the
// clip and leaves everything outside it as it was.
TEST(Rasterize, AClippedDrawingMatchesTheWholeDrawingInsideTheClip) {
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        Frame frame;
        frame.width = frame.height = 100;
        frame.commands.push_back(draw::FillRect{{0, 0, 100, 100}, 0xC0405060});
        frame.commands.push_back(draw::Shadow{{20, 20, 50, 40}, 270, 3, 12, 0x99000000, 0.35f});
        frame.commands.push_back(draw::Border{{10, 10, 70, 50}, 0xFF00FF00, 2});
        frame.commands.push_back(draw::Fade{{30, 5, 30, 90}, 0xFF202020, 0.6f});
        frame.commands.push_back(draw::FillRect{{25, 25, 30, 30}, 0xFF422623});
        frame.commands.push_back(draw::Shape{{draw::Stroke{{{3, 60}, {45, 8}, {80, 45}}, 2.5f, false}}, 0xFFFFFFFF, 0.8f});
        frame.opaque = Rect{0, 0, 100, 50};
        const int size = RoundToDevice(100 * scale);
        PixelBuffer whole(size, size), part(size, size);
        NoPainter painter;
        Rasterize(frame, whole.view(), scale, painter);
        // Four different values, so a stray write outside the clip, even to one channel, shows.
        Paint(part, {1, 2, 3, 4});
        // Cuts through the shadow, border, fade and line instead of holding them whole, and at
        // scale 1 it also crosses the lower edge of the opaque rectangle at 50.
        const DeviceRect clip{7, 13, 61, 58};
        CanvasView view = part.view();
        view.clip = clip;
        // The first fill is translucent, so without this the painted 1, 2, 3, 4 would shine
        // through inside the clip, while the whole drawing starts from zeros.
        Clear(view);
        Rasterize(frame, view, scale, painter);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                // Stops at the first wrong pixel; an EXPECT could report up to 22500 of them at
                // scale 1.5.
                ASSERT_EQ(At(part, x, y), inside ? At(whole, x, y) : (Pixel{1, 2, 3, 4})) << x << "," << y;
            }
        }
    }
}

TEST(BlendPicture, PremultipliedSourceOverWithinTheCanvasAndClip) {
    PixelBuffer buffer(4, 2);
    Paint(buffer, {200, 100, 50, 255});
    // Opaque, half covered (premultiplied 128 alpha), empty, and one off the canvas.
    const std::uint8_t picture[] = {10, 20, 30, 255, 64, 0, 128, 128, 0, 0, 0, 0, 9, 9, 9, 255};
    CanvasView view = buffer.view();
    // A picture of 4 x 1 placed at (1, 0): its last pixel would land on column 4, just past the
    // canvas.
    BlendPicture(view, picture, 4, 1, 1, 0);
    EXPECT_EQ(At(buffer, 0, 0), (Pixel{200, 100, 50, 255}));
    EXPECT_EQ(At(buffer, 1, 0), (Pixel{10, 20, 30, 255}));
    // s + d x 127 / 255: 64 + 99.6, 0 + 49.8, 128 + 24.9, 128 + 127.
    EXPECT_EQ(At(buffer, 2, 0), (Pixel{164, 50, 153, 255}));
    EXPECT_EQ(At(buffer, 3, 0), (Pixel{200, 100, 50, 255}));
    // Leaves a single pixel. The same bytes are now read as 2 x 2 and placed one column to the
    // left, so the row length and the offset into the picture both matter.
    view.clip = DeviceRect{0, 1, 1, 2};
    BlendPicture(view, picture, 2, 2, -1, 0);  // only (0, 1) is in the clip: the picture's (1, 1)
    EXPECT_EQ(At(buffer, 0, 0), (Pixel{200, 100, 50, 255}));
    EXPECT_EQ(At(buffer, 0, 1), (Pixel{9, 9, 9, 255}));
    EXPECT_EQ(At(buffer, 1, 1), (Pixel{200, 100, 50, 255}));
}

TEST(ChangedArea, CoversTheCommandsThatDifferBeforeAndAfter) {
    Frame before;
    before.width = 200;
    before.height = 100;
    // Commands are compared by position, so the cases below change one entry or the length of the
    // list.
    before.commands = {draw::FillRect{{0, 0, 200, 100}, 0xFF000000}, draw::FillRect{{10, 10, 20, 10}, 0xFF0000FF},
                       draw::Text{"42%", {50, 40, 30, 16}, 12, 400, std::nullopt}};
    struct Case {
        const char* what;
        Frame after;
        DeviceRect expected;
    };
    std::vector<Case> cases;
    // Equal frames give an empty area.
    cases.push_back({"nothing", before, {}});
    Frame moved = before;
    std::get<draw::FillRect>(moved.commands[1]).rect.x = 40;  // old and new place
    // At scale 1.5 the old place is 15..45 and the new one 60..90 across; the area is one
    // rectangle around both, including the gap.
    cases.push_back({"a moved fill", moved, {15, 15, 90, 30}});
    Frame text = before;
    // A band across the canvas: a line (18 device pixels) above the top (60) and
    // two below the bottom (84), and two more on each side.
    std::get<draw::Text>(text.commands[2]).text = "43%";
    cases.push_back({"a new text", text, {0, 40, 300, 122}});
    Frame longer = before;
    longer.commands.push_back(draw::FillRect{{0, 0, 1, 1}, 0xFFFFFFFF});
    // Once the number of commands differs, the whole canvas counts as changed, even for a fill of
    // one unit. A new opaque rectangle, below, does the same.
    cases.push_back({"another command", longer, {0, 0, 300, 150}});
    Frame opaque = before;
    opaque.opaque = Rect{0, 0, 10, 10};
    cases.push_back({"an opaque rectangle", opaque, {0, 0, 300, 150}});
    for (const Case& c : cases) {
        EXPECT_EQ(ChangedArea(before, c.after, 1.5f, 300, 150), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace nmb
