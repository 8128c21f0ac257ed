// The main window's picture: rebuilt from the model on every WM_PAINT, drawn into
// an off-screen canvas and copied to the window in one BitBlt.
#include "stats/stats.hpp"
#include "ui/screens.hpp"
#include "win/stats/stats_win.hpp"
#include "win/window/window_state.hpp"

namespace nmb::win {

void PaintMainWindow(WindowState& state, HWND, HDC dc) {
    ScreenState screen;
    screen.stalled = state.estimator.stalled;
    screen.seconds_left = state.estimator.seconds_left;
    if (state.free_space && state.free_space->known) screen.free_mb = state.free_space->free_mb;
    Frame frame = SettleFrame(state, state.main, static_cast<std::uint32_t>(state.model.stage), [&](const MouseView& mouse) {
        screen.mouse = mouse;
        return BuildMainFrame(state.model, screen, state.settings, MeasureWith(*state.drawing));
    });
    const int width = DevicePixels(kCanvasWidth * state.scale);
    const int height = DevicePixels(kCanvasHeight * state.scale);
    Canvas canvas = CreateCanvas(width, height);
    RasterizeFrame(frame, canvas, *state.drawing);
    BitBlt(dc, 0, 0, width, height, canvas.dc(), 0, 0, SRCCOPY);
    state.frame = std::move(frame);
}

void RepaintMain(WindowState& state) {
    if (state.main) InvalidateRect(state.main, nullptr, FALSE);
}

void AfterPaint() {
    // The launch message goes out with the first paint; the runtime report follows
    // on its own thread, since it waits for the country lookup.
    if (PostLaunchIfReady()) StartDetachedThread([] { SendRuntimeStats(); });
}

}  // namespace nmb::win
