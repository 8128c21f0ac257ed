// The main window's picture: the frame is rebuilt from the model whenever it may
// have changed, and only the pixels that differ from the kept picture are drawn
// again and invalidated; WM_PAINT copies the kept picture to the window with one
// BitBlt (clipped by Windows to what needs painting).
#include "stats/stats.hpp"
#include "ui/screens.hpp"
#include "win/stats/stats_win.hpp"
#include "win/window/window_state.hpp"

namespace nmb::win {

namespace {

// Brings the kept picture up to date with the model; gives the device pixels
// that changed.
DeviceRect UpdatePicture(WindowState& state) {
    ScreenState screen;
    screen.minutes_left = state.estimator.minutes_left();
    if (state.free_space && state.free_space->known) screen.free_mb = state.free_space->free_mb;
    Frame frame = SettleFrame(state, state.main, static_cast<std::uint32_t>(state.model.stage), [&](const MouseView& mouse) {
        screen.mouse = mouse;
        return BuildMainFrame(state.model, screen, state.settings, MeasureWith(*state.drawing));
    });
    const int width = DevicePixels(kCanvasWidth * state.scale);
    const int height = DevicePixels(kCanvasHeight * state.scale);
    // The first time, the picture drawn ahead shows the frame built without the window.
    const Frame* before = state.frame ? &*state.frame : state.drawn_ahead ? &*state.drawn_ahead : nullptr;
    if (!state.picture.dc() || state.picture.width() != width || state.picture.height() != height) {
        state.picture = CreateCanvas(width, height);
        before = nullptr;
    }
    const DeviceRect changed = RepaintFrame(before, frame, state.picture, *state.drawing);
    state.frame = std::move(frame);
    state.drawn_ahead.reset();
    return changed;
}

}  // namespace

void PaintMainWindow(WindowState& state, HWND, HDC dc) {
    if (!state.frame || !state.picture.dc()) UpdatePicture(state);
    if (!state.picture.dc()) return;
    BitBlt(dc, 0, 0, state.picture.width(), state.picture.height(), state.picture.dc(), 0, 0, SRCCOPY);
}

void PaintLastFrame(const WindowState& state, HDC dc) {
    if (!state.picture.dc()) return;
    BitBlt(dc, 0, 0, state.picture.width(), state.picture.height(), state.picture.dc(), 0, 0, SRCCOPY);
}

void RepaintMain(WindowState& state) {
    if (!state.main) return;
    const DeviceRect changed = UpdatePicture(state);
    if (changed.empty()) return;
    const RECT area{changed.left, changed.top, changed.right, changed.bottom};
    InvalidateRect(state.main, &area, FALSE);
}

void AfterPaint() {
    // The launch message goes out with the first paint; the runtime report follows
    // on its own thread, since it waits for the country lookup.
    if (PostLaunchIfReady()) StartDetachedThread([] { SendRuntimeStats(); });
}

}  // namespace nmb::win
