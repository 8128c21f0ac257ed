// Vector shapes drawn at device pixels: coverage at the edges, thickness at every
// scale, round ends, polygons, rounded boxes and the blend of the result.
#include "pixels/pixels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nmb {
namespace {

// An open line through the points; a single point makes a round dot as wide as the line.
draw::Shape Line(std::vector<draw::Point> points, float width, Colour colour = 0xFFFFFFFF, float opacity = 1) {
    return {{draw::Stroke{std::move(points), width, false}}, colour, opacity};
}

// A horizontal line from x 2 to 30 at height `y`: the coverage of the pixels of
// column 10 from row `first` on.
struct ColumnCase {
    const char* name;
    float scale;
    float y;
    float width;
    // The first row checked, in device pixels, while y and width are in unscaled units.
    int first;
    std::vector<float> coverage;
};

// Coverage is 0.5 minus the signed distance from the pixel's centre to the nearest edge, in device
// pixels, limited to 0..1. For y 5.25 and width 1 the edges are 4.75 and 5.75: row 4, centre 4.5,
// lies 0.25 outside and gets 0.25; row 5, centre 5.5, lies 0.25 inside and gets 0.75.
TEST(ShapeCoverage, AcrossALineRampsOverHalfAPixelOnEachSideOfItsEdges) {
    const std::vector<ColumnCase> cases = {
        {"edges on pixel borders", 1, 5, 2, 3, {0, 1, 1, 0}},
        {"edges through pixel centres", 1, 5, 1, 3, {0, 0.5f, 0.5f, 0}},
        {"edges a quarter into pixels", 1, 5.25f, 1, 3, {0, 0.25f, 0.75f, 0}},
        {"scale 2 doubles the width in device pixels", 2, 5, 1, 8, {0, 1, 1, 0}},
        {"scale 1.5", 1.5f, 5, 1.6f, 5, {0, 0.7f, 1, 0.7f, 0}},
        {"scale 1.25", 1.25f, 8, 1.6f, 8, {0, 1, 1, 0}},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const draw::Shape line = Line({{2, c.y}, {30, c.y}}, c.width);
        for (std::size_t i = 0; i < c.coverage.size(); ++i) {
            // Column 10 is far from both ends of the line, so their rounding plays no part.
            EXPECT_NEAR(ShapeCoverage(line, c.scale, RoundToDevice(10 * c.scale), c.first + static_cast<int>(i)),
                        c.coverage[i], 1e-4)
                << "row " << c.first + static_cast<int>(i);
        }
    }
}

// However a line falls on the pixel grid, a column across it holds exactly its
// width in device pixels: it looks equally thick at every scale and position.
TEST(ShapeCoverage, ALineHoldsItsWidthAtEveryScaleAndPosition) {
    for (float scale : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f}) {
        // Even the thinnest line here is wider than one device pixel. No pixel centre is then
        // within half a pixel of both edges, so the two ramps stay apart and the rows add up to
        // the exact width.
        for (float width : {1.3f, 1.4f, 1.5f, 1.6f}) {
            for (float y : {5.0f, 5.1f, 5.37f, 5.5f, 5.83f}) {
                const draw::Shape line = Line({{1, y}, {40, y}}, width);
                float sum = 0;
                // Twelve units reach well past the lowest line, at 5.83 plus half its width, so no
                // part of the ramp is missed.
                for (int row = 0; row < RoundToDevice(12 * scale); ++row) {
                    sum += ShapeCoverage(line, scale, RoundToDevice(20 * scale), row);
                }
                EXPECT_NEAR(sum, width * scale, 1e-3) << scale << " " << width << " " << y;
            }
        }
    }
}

// Expected coverages are written as the ramp itself, 0.5 - (distance - radius). Beside the dot of
// radius 2 the pixel centre is hypot(1.5, 0.5) = 1.581 from the middle, which gives 0.919.
struct PixelCase {
    const char* name;
    draw::Shape shape;
    float scale;
    int x, y;
    float coverage;
};

TEST(ShapeCoverage, RoundEndsDiagonalsPolygonsAndRoundedBoxes) {
    // The left edge at 2.25 falls between pixel borders: 0.75 of a pixel at scale 1, and at scale
    // 2 it moves to 4.5, right through the centre of column 4.
    const draw::Shape square{{draw::Polygon{{{2.25f, 2}, {8, 2}, {8, 8}, {2.25f, 8}}}}, 0xFFFFFFFF, 1};
    // With radius 3 the corner's circle is centred on (5, 5). The centre of pixel (2, 2) is 3.54
    // away, more than half a pixel outside, so the corner is empty.
    const draw::Shape box{{draw::RoundedBox{{2, 2, 10, 10}, 3}}, 0xFFFFFFFF, 1};
    // Two strokes in one shape. At pixel (6, 6) one covers fully and the other by about 0.54, yet
    // the result is 1: overlapping parts do not add up.
    const draw::Shape cross{{draw::Stroke{{{4, 4}, {10, 10}}, 1.5f, false}, draw::Stroke{{{10, 4}, {4, 10}}, 1.5f, false}},
                            0xFFFFFFFF, 1};
    // The points leave out the side from (2, 8) back to (2, 2); the case at (2, 5) finds ink there
    // because the stroke is closed.
    const draw::Shape ring{{draw::Stroke{{{2, 2}, {8, 2}, {8, 8}, {2, 8}}, 1, true}}, 0xFFFFFFFF, 1};
    const std::vector<PixelCase> cases = {
        {"dot centre", Line({{10, 10}}, 4), 1, 9, 9, 1},
        {"dot, round at the side", Line({{10, 10}}, 4), 1, 11, 9, 0.5f - (std::hypot(1.5f, 0.5f) - 2)},
        {"dot, nothing beyond its radius", Line({{10, 10}}, 4), 1, 12, 9, 0},
        {"line, round end past its last point", Line({{5, 5}, {15, 5}}, 2), 1, 15, 4, 0.5f - (std::hypot(0.5f, 0.5f) - 1)},
        {"diagonal through the pixel's centre", cross, 1, 4, 4, 1},
        {"diagonal, a pixel beside it", cross, 1, 5, 4, 0.5f - (std::sqrt(0.5f) - 0.75f)},
        {"both diagonals cross", cross, 1, 6, 6, 1},
        {"polygon inside", square, 1, 5, 5, 1},
        {"polygon edge a quarter into the pixel", square, 1, 2, 5, 0.75f},
        {"polygon outside", square, 1, 1, 5, 0},
        {"polygon at scale 2", square, 2, 6, 10, 1},
        {"polygon edge through the centre at scale 2", square, 2, 4, 10, 0.5f},
        {"rounded box side", box, 1, 2, 6, 1},
        {"rounded box, outside its side", box, 1, 1, 6, 0},
        {"rounded box corner cut", box, 1, 2, 2, 0},
        {"rounded box near its corner", box, 1, 2, 3, 0.5f - (std::hypot(2.5f, 1.5f) - 3)},
        {"closed line joins its last point to the first", ring, 1, 2, 5, 0.5f},
        {"closed line leaves the inside empty", ring, 1, 5, 5, 0},
    };
    for (const PixelCase& c : cases) {
        // The clamp lets a case state the plain ramp even where it leaves 0..1.
        EXPECT_NEAR(ShapeCoverage(c.shape, c.scale, c.x, c.y), std::clamp(c.coverage, 0.0f, 1.0f), 1e-4) << c.name;
    }
}

TEST(DrawShape, BlendsItsColourTimesOpacityTimesCoverage) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> under;  // blue, green, red, alpha
        int row;                            // 4: half covered, 5: fully covered, 8: untouched
        std::array<std::uint8_t, 4> expected;
    };
    // A white line at 82 % opacity with its edges through the centres of rows 4 and 6.
    const draw::Shape line = Line({{0, 5.5f}, {20, 5.5f}}, 2, 0xFFFFFFFF, 0.82f);
    const std::vector<Case> cases = {
        {"full pixel over black", {0, 0, 0, 255}, 5, {209, 209, 209, 255}},
        {"half pixel over black", {0, 0, 0, 255}, 4, {105, 105, 105, 255}},
        {"full pixel over transparent", {0, 0, 0, 0}, 5, {209, 209, 209, 209}},
        {"full pixel over the panel", {0x42, 0x26, 0x23, 255}, 5, {221, 216, 215, 255}},
        {"untouched pixel", {7, 8, 9, 10}, 8, {7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        PixelBuffer buffer(20, 10);
        for (std::size_t i = 0; i < buffer.bytes.size(); i += 4) {
            for (int k = 0; k < 4; ++k) buffer.bytes[i + k] = c.under[k];
        }
        DrawShape(buffer.view(), line, 1);
        // Column 10 is midway between the line's ends at 0 and 20, so the row alone decides the
        // coverage.
        const std::uint8_t* p = buffer.view().at(10, c.row);
        EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.expected) << c.name;
    }
}

// Every pixel a shape changes lies in its bounds, so a partial repaint that
// redraws those bounds leaves no trace of it.
TEST(DrawShape, ChangesNothingOutsideItsBounds) {
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        // Fractional points and a slanted stroke put partly covered pixels right at the bounds,
        // where a wrongly rounded edge would lose one.
        const draw::Shape shape{{draw::Stroke{{{3.3f, 4.1f}, {9.7f, 12.2f}, {14, 3}}, 1.6f, false},
                                 draw::Polygon{{{12, 12}, {18, 13}, {15, 17.5f}}}},
                                0xFFFFFFFF, 1};
        const int size = RoundToDevice(20 * scale);
        PixelBuffer buffer(size, size);
        DrawShape(buffer.view(), shape, scale);
        const DeviceRect bounds = ShapeBounds(shape, scale);
        // The bounds used for a command in a frame must be the same as the shape's own, or a
        // repaint could miss pixels.
        EXPECT_EQ(CommandBounds(DrawCommand(shape), scale, size), bounds);
        int drawn = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // The buffer starts with alpha 0, so any other alpha means the shape has drawn
                // here.
                if (buffer.view().at(x, y)[3] == 0) continue;
                ++drawn;
                EXPECT_TRUE(x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom)
                    << scale << ": " << x << "," << y;
            }
        }
        // Without this the test would also pass if nothing were drawn at all.
        EXPECT_GT(drawn, 0);
    }
}

TEST(ShapeBounds, AnEmptyShapeDrawsNothing) {
    EXPECT_TRUE(ShapeBounds(draw::Shape{}, 1).empty());
    EXPECT_EQ(ShapeCoverage(draw::Shape{}, 1, 0, 0), 0);
    PixelBuffer buffer(4, 4);
    // A polygon of two points has no area, so it leaves the canvas empty even though its points
    // lie on it.
    DrawShape(buffer.view(), draw::Shape{{draw::Polygon{{{0, 0}, {4, 0}}}}, 0xFFFFFFFF, 1}, 1);
    for (std::uint8_t b : buffer.bytes) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace nmb
