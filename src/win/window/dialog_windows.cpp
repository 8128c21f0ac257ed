// Every popup and notice as a layered window of its own, kept in step with the
// model: the windows that still show the right content stay, the rest are
// replaced, and the main window takes no input while any is open. What to keep,
// raise, destroy and create is decided by PlanDialogSync; this carries it out.
#include <cstdint>

#include "base/format.hpp"
#include "win/run/run_log.hpp"
#include "win/window/window_state.hpp"

namespace nmb::win {

namespace {

std::string HandleText(HWND window) {
    return Format("{:#x}", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)));
}

// Flashes a taskbar button until its window comes to the foreground.
void Flash(HWND window) {
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = window;
    info.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    FlashWindowEx(&info);
}

// Windows refuses the foreground to a background process (the user is in the
// browser): the dialog then opens behind, and the user must be shown that the
// installer waits for an answer.
void RaiseDialog(const WindowState& state, HWND dialog) {
    SetForegroundWindow(dialog);
    const bool main_shown = state.main && IsWindowVisible(state.main);
    switch (AttentionFor(GetForegroundWindow() == dialog, main_shown)) {
        case Attention::None:
            break;
        case Attention::MainWindow:
            Flash(state.main);
            break;
        case Attention::Dialog:
            Flash(dialog);
            break;
    }
}

void CreateDialogWindow(WindowState& state, const DesiredDialog& desired) {
    const Frame frame = LayoutDialog(desired.content, desired.dimmed, MouseView{}, MeasureWith(*state.drawing),
                                     state.settings.right_to_left);
    const int width = DevicePixels(frame.width * state.scale);
    const int height = DevicePixels(frame.height * state.scale);
    HWND owner = state.main;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner && !IsIconic(owner)) GetWindowRect(owner, &area);
    const float area_width = static_cast<float>(area.right - area.left);
    const float area_height = static_cast<float>(area.bottom - area.top);
    const int x = DevicePixels((area_width - static_cast<float>(width)) * 0.5f + static_cast<float>(area.left));
    const int y = DevicePixels(static_cast<float>(area.top) + (area_height - static_cast<float>(height)) * 0.5f);
    // Without a main window the dialog is the program: on top, with a taskbar button.
    const DWORD extended = owner ? WS_EX_LAYERED : (WS_EX_LAYERED | WS_EX_APPWINDOW | WS_EX_TOPMOST);
    HWND window = CreateWindowExW(extended, kDialogClass, L"Nimbra Desktop", WS_POPUP, x, y, width, height, owner,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        LogLine(Format("a dialog window could not be created (os error {}; owner {}, at {},{}, size {}x{})",
                       static_cast<unsigned long>(GetLastError()), HandleText(owner), x, y, width, height));
        ++state.failed_dialogs;
        return;
    }
    OpenDialog dialog;
    dialog.content = desired.content;
    dialog.dimmed = desired.dimmed;
    dialog.window = window;
    dialog.x = x;
    dialog.y = y;
    state.dialogs.push_back(std::move(dialog));
    // Shown and raised before its first picture, so that it is the active window
    // and takes the keys (Wine gives a layered window pictured while hidden none).
    ShowWindow(window, SW_SHOWNA);
    RaiseDialog(state, window);
    // A layered window shows nothing until its first picture: one that cannot be
    // drawn (no memory for the canvas) would be an invisible dialog over a
    // disabled main window. It goes, like a dialog that could not be created.
    if (!PresentDialog(state, state.dialogs.back())) {
        LogLine(Format("a dialog window could not be shown (os error {}; owner {}, at {},{}, size {}x{})",
                       static_cast<unsigned long>(GetLastError()), HandleText(owner), x, y, width, height));
        state.dialogs.pop_back();
        DestroyWindow(window);
        ++state.failed_dialogs;
    }
}

}  // namespace

OpenDialog* DialogOf(WindowState& state, HWND window) {
    for (OpenDialog& dialog : state.dialogs) {
        if (dialog.window == window) return &dialog;
    }
    return nullptr;
}

void SyncDialogs(WindowState& state) {
    if (state.quitting) return;
    const std::vector<DesiredDialog> desired = DesiredDialogs(state.model, state.notice);
    std::vector<OpenDialogView> open;
    open.reserve(state.dialogs.size());
    for (const OpenDialog& dialog : state.dialogs) open.push_back({dialog.content, dialog.dimmed});
    const bool main_can_raise = state.main && IsWindowVisible(state.main) && !IsIconic(state.main);
    const DialogSyncPlan plan = PlanDialogSync(open, desired, state.main != nullptr, main_can_raise);

    for (std::size_t i : plan.redimmed) {
        state.dialogs[i].dimmed = desired[i].dimmed;
        state.dialogs[i].mouse = MouseState{};
    }
    if (plan.removed > 0) {
        if (plan.enable_main) EnableWindow(state.main, TRUE);
        if (plan.raise == DialogSyncPlan::Raise::LastKept) RaiseDialog(state, state.dialogs[plan.kept - 1].window);
        if (plan.raise == DialogSyncPlan::Raise::Main) SetForegroundWindow(state.main);
        std::vector<OpenDialog> removed(std::make_move_iterator(state.dialogs.begin() + plan.kept),
                                        std::make_move_iterator(state.dialogs.end()));
        state.dialogs.resize(plan.kept);
        for (OpenDialog& dialog : removed) DestroyWindow(dialog.window);
    }
    for (std::size_t i : plan.created) CreateDialogWindow(state, desired[i]);
    if (state.main) EnableWindow(state.main, state.dialogs.empty() ? TRUE : FALSE);
    PresentDialogs(state);
}

bool PresentDialog(WindowState& state, OpenDialog& dialog) {
    DialogLook look{dialog.dimmed, dialog.mouse.view(), dialog.focus.target, dialog.focus.ring};
    if (!NeedsRaster(dialog.drawn, look)) return true;
    Frame frame = SettleFrame(state, dialog, [&](const MouseView& mouse) {
        return LayoutDialog(dialog.content, dialog.dimmed, mouse, MeasureWith(*state.drawing),
                            state.settings.right_to_left);
    });
    look = DialogLook{dialog.dimmed, dialog.mouse.view(), dialog.focus.target, dialog.focus.ring};
    const int width = DevicePixels(frame.width * state.scale);
    const int height = DevicePixels(frame.height * state.scale);
    Canvas canvas = CreateCanvas(width, height);
    RasterizeFrame(frame, canvas, *state.drawing);
    ++state.dialog_rasters;
    HDC screen = GetDC(nullptr);
    POINT position{dialog.x, dialog.y};
    SIZE size{width, height};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    const BOOL shown =
        UpdateLayeredWindow(dialog.window, screen, &position, &size, canvas.dc(), &origin, 0, &blend, ULW_ALPHA);
    const DWORD error = GetLastError();
    ReleaseDC(nullptr, screen);
    dialog.frame = std::move(frame);
    if (!shown) {
        SetLastError(error);
        return false;  // drawn again at the next chance
    }
    dialog.drawn = look;
    return true;
}

void PresentDialogs(WindowState& state) {
    for (OpenDialog& dialog : state.dialogs) PresentDialog(state, dialog);
}

}  // namespace nmb::win
