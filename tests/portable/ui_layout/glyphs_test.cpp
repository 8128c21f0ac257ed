// The window's line pictures as shapes: each stays in the rectangle of its button,
// shows its look, and keeps the colours and opacities of the window's style.
#include "ui/glyphs.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "pixels/pixels.hpp"
#include "ui/widgets.hpp"

namespace nmb {
namespace {

using glyphs::Look;

struct GlyphCase {
    const char* name;
    glyphs::GlyphFn glyph;
    Rect rect;
    bool changes_with_look;
};

const std::vector<GlyphCase> kGlyphs = {
    {"minimise", glyphs::Minimize, {594, 21, 15, 15}, true},
    {"close", glyphs::Close, {624, 21, 15, 15}, true},
    {"back", glyphs::BackArrow, {585, 409.98f, 10, 10}, false},
    {"pencil", glyphs::Pencil, {180, 390, 16.6667f, 16}, false},
    {"folder", glyphs::OpenFolder, {375.5f, 390.5f, 15, 15}, true},
    {"install", glyphs::Install, {543, 382, 15, 15}, true},
};

// A shape reaching past its button would be left behind by a repaint of the
// button alone and would overlap its neighbours.
TEST(Glyphs, StayInsideTheirButtonsAtEveryScale) {
    for (const GlyphCase& c : kGlyphs) {
        for (Look look : {Look::Normal, Look::Hover, Look::Pressed}) {
            const glyphs::Glyph glyph = c.glyph(c.rect, look);
            ASSERT_FALSE(glyph.empty()) << c.name;
            for (float scale : {1.0f, 1.5f, 2.0f}) {
                const DeviceRect button = ToDevice(c.rect, scale);
                for (const draw::Shape& shape : glyph) {
                    // The bounds keep a pixel of room on each side.
                    const DeviceRect b = ShapeBounds(shape, scale);
                    EXPECT_GE(b.left + 1, button.left - 1) << c.name << " " << scale;
                    EXPECT_GE(b.top + 1, button.top - 1) << c.name << " " << scale;
                    EXPECT_LE(b.right - 1, button.right + 1) << c.name << " " << scale;
                    EXPECT_LE(b.bottom - 1, button.bottom + 1) << c.name << " " << scale;
                }
            }
        }
    }
}

TEST(Glyphs, ButtonsShowHoverAndPressLooksAndTheArrowAndPencilStayTheSame) {
    for (const GlyphCase& c : kGlyphs) {
        const glyphs::Glyph normal = c.glyph(c.rect, Look::Normal);
        const glyphs::Glyph hover = c.glyph(c.rect, Look::Hover);
        const glyphs::Glyph pressed = c.glyph(c.rect, Look::Pressed);
        if (c.changes_with_look) {
            EXPECT_NE(normal, hover) << c.name;
            EXPECT_NE(normal, pressed) << c.name;
            EXPECT_NE(hover, pressed) << c.name;
        } else {
            EXPECT_EQ(normal, hover) << c.name;
            EXPECT_EQ(normal, pressed) << c.name;
        }
    }
}

// The lines keep the colours of the window: white window buttons a little
// transparent until hovered, the pencil in the link blue, the Folder screen's
// buttons blue while hovered.
TEST(Glyphs, LinesTakeTheColoursOfTheirLook) {
    struct Case {
        const char* name;
        glyphs::GlyphFn glyph;
        Look look;
        Colour colour;
        float opacity;
    };
    const Case cases[] = {
        {"minimise", glyphs::Minimize, Look::Normal, kWhite, 0.82f},
        {"minimise hovered", glyphs::Minimize, Look::Hover, kWhite, 1},
        {"close", glyphs::Close, Look::Normal, kWhite, 0.82f},
        {"close pressed", glyphs::Close, Look::Pressed, kWhite, 0.9f},
        {"back", glyphs::BackArrow, Look::Normal, kWhite, 1},
        {"pencil", glyphs::Pencil, Look::Hover, kBlue, 1},
        {"folder", glyphs::OpenFolder, Look::Normal, kWhite, 1},
        {"folder hovered", glyphs::OpenFolder, Look::Hover, kBlue, 1},
        {"install pressed", glyphs::Install, Look::Pressed, kBluePressed, 1},
    };
    for (const Case& c : cases) {
        const glyphs::Glyph glyph = c.glyph({0, 0, 15, 15}, c.look);
        // The lines are the last shape but for the pressed folder's tinted front.
        const draw::Shape& lines = c.glyph == glyphs::OpenFolder && c.look == Look::Pressed ? glyph[glyph.size() - 2]
                                                                                            : glyph.back();
        EXPECT_EQ(lines.colour, c.colour) << c.name;
        EXPECT_FLOAT_EQ(lines.opacity, c.opacity) << c.name;
    }
}

}  // namespace
}  // namespace nmb
