// Partial repaints against full ones: the installer's own screens and dialogs
// (the gallery's list), changed the way the window changes them (a progress tick,
// the mouse over each item, the next screen), drawn again only where they differ
// on a kept canvas, must come out byte for byte as a new canvas with the whole
// new frame drawn on it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gallery/screens.hpp"
#include "run/language.hpp"
#include "ui/images.hpp"
#include "win/raster/raster.hpp"

namespace nmb::win {
namespace {

struct Change {
    std::string name;
    Frame before;
    Frame after;
    bool partial;  // expected to redraw less than the whole canvas
};

Canvas FullDrawing(const Frame& frame, DrawingContext& context) {
    Canvas canvas = CreateCanvas(RoundToDevice(frame.width * context.scale), RoundToDevice(frame.height * context.scale));
    RepaintFrame(nullptr, frame, canvas, context);
    return canvas;
}

bool SamePixels(const Canvas& a, const Canvas& b, std::string& where) {
    const CanvasView x = a.view(), y = b.view();
    if (x.width != y.width || x.height != y.height) {
        where = "sizes differ";
        return false;
    }
    for (int row = 0; row < x.height; ++row) {
        for (int col = 0; col < x.width; ++col) {
            if (std::memcmp(x.at(col, row), y.at(col, row), 4) != 0) {
                where = std::to_string(col) + "," + std::to_string(row);
                return false;
            }
        }
    }
    return true;
}

std::vector<Change> ChangesOf(const MeasureTextFn& measure) {
    std::vector<Change> changes;
    const std::vector<gallery::Screen> screens = gallery::AllScreens();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const gallery::Screen& screen = screens[i];
        const Frame frame = gallery::BuildScreen(screen, measure);
        if (screen.model.stage == Stage::Downloading && screen.model.total > 0 && !screen.dialog) {
            gallery::Screen ticked = screen;
            ticked.model.done += ticked.model.total / 100 + 12345;
            ticked.state.minutes_left = ticked.state.minutes_left.value_or(4) + 1;
            changes.push_back({screen.name + " after a progress tick", frame, gallery::BuildScreen(ticked, measure), true});
        }
        for (std::size_t item = 0; item < frame.hits.size(); ++item) {
            gallery::Screen hovered = screen;
            hovered.state.mouse.hovered = item;
            Frame over = gallery::BuildScreen(hovered, measure);
            if (screen.dialog || screen.notice) continue;  // dialogs are drawn whole (their own windows)
            changes.push_back({screen.name + " with the mouse over item " + std::to_string(item), frame, over, false});
            hovered.state.mouse.pressed = item;
            changes.push_back({screen.name + " with item " + std::to_string(item) + " pressed", std::move(over),
                               gallery::BuildScreen(hovered, measure), false});
        }
        // A window keeps its size: the main window's screens follow one another,
        // and so do dialogs of one size.
        if (i + 1 < screens.size()) {
            Frame next = gallery::BuildScreen(screens[i + 1], measure);
            if (next.width == frame.width && next.height == frame.height) {
                changes.push_back({screen.name + " then " + screens[i + 1].name, frame, std::move(next), false});
            }
        }
        changes.push_back({screen.name + " unchanged", frame, frame, true});
    }
    return changes;
}

TEST(RepaintFrame, ChangedAreasDrawnAgainMatchAWholeNewDrawing) {
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        auto context = CreateDrawingContext(scale);
        int partial = 0;
        for (const Change& change : ChangesOf(MeasureWith(*context))) {
            SCOPED_TRACE(change.name);
            Canvas kept = FullDrawing(change.before, *context);
            const DeviceRect changed = RepaintFrame(&change.before, change.after, kept, *context);
            const Canvas fresh = FullDrawing(change.after, *context);
            std::string where;
            ASSERT_TRUE(SamePixels(kept, fresh, where)) << "first differing pixel " << where;
            const bool whole = changed == DeviceRect{0, 0, kept.width(), kept.height()};
            if (change.partial) {
                EXPECT_FALSE(whole);
            }
            if (!whole) ++partial;
            if (change.before.commands == change.after.commands) {
                EXPECT_TRUE(changed.empty());
            }
        }
        // Hover changes are mostly partial too.
        EXPECT_GT(partial, 10);
    }
}

// A picture is scaled for each place and size once; drawing it again, or at
// another position with the same fraction of a pixel, takes the kept pixels, which
// land where a picture drawn there lands.
TEST(CachedScaledPicture, ScalesOncePerSizeAndPlacesLikeAFreshScaling) {
    auto context = CreateDrawingContext(1.5f);
    const draw::Image at_left{&images::installer_logo, {10, 10, 59, 53}, std::nullopt};
    draw::Image at_right = at_left;
    at_right.dest.x += 80;  // 120 device pixels further: the same fraction
    const draw::Image smaller{&images::installer_logo, {10, 10, 30, 27}, std::nullopt};

    Canvas shared = CreateCanvas(270, 120);
    RasterizeFrame(Frame{{at_left, at_right, at_left}, {}, {}, {}, 180, 80, std::nullopt}, shared, *context);
    EXPECT_EQ(context->scale_runs, 1u);
    RasterizeFrame(Frame{{smaller}, {}, {}, {}, 180, 80, std::nullopt}, shared, *context);
    EXPECT_EQ(context->scale_runs, 2u);

    auto fresh_context = CreateDrawingContext(1.5f);
    Canvas right_alone = CreateCanvas(270, 120);
    RasterizeFrame(Frame{{at_right}, {}, {}, {}, 180, 80, std::nullopt}, right_alone, *fresh_context);
    const DeviceRect r = PictureBounds(at_right.dest, 1.5f);
    Canvas both = CreateCanvas(270, 120);
    RasterizeFrame(Frame{{at_left, at_right}, {}, {}, {}, 180, 80, std::nullopt}, both, *context);
    int drawn = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            ASSERT_EQ(std::memcmp(both.view().at(x, y), right_alone.view().at(x, y), 4), 0) << x << "," << y;
            drawn += both.view().at(x, y)[3] != 0;
        }
    }
    EXPECT_GT(drawn, 1000);
}

}  // namespace
}  // namespace nmb::win
