// Every popup and notice as a layered window of its own, kept in step with the
// model: the windows that still show the right content stay, the rest are
// replaced, and the main window takes no input while any is open.
#include <cstdint>

#include "base/format.hpp"
#include "win/run/run_log.hpp"
#include "win/window/window_state.hpp"

namespace nmb::win {

namespace {

std::string HandleText(HWND window) {
    return Format("{:#x}", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)));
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
    ShowWindow(window, SW_SHOWNA);
    SetForegroundWindow(window);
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
    std::vector<DialogContent> open;
    open.reserve(state.dialogs.size());
    for (const OpenDialog& dialog : state.dialogs) open.push_back(dialog.content);
    const std::size_t kept = KeptDialogCount(open, desired);
    for (std::size_t i = 0; i < kept; ++i) {
        if (state.dialogs[i].dimmed != desired[i].dimmed) {
            state.dialogs[i].dimmed = desired[i].dimmed;
            state.dialogs[i].mouse = MouseState{};
        }
    }
    if (state.dialogs.size() > kept) {
        HWND top = kept > 0 ? state.dialogs[kept - 1].window : state.main;
        if (top && top == state.main) EnableWindow(state.main, TRUE);
        const bool hidden_or_minimised_main =
            top == state.main && (!IsWindowVisible(state.main) || IsIconic(state.main));
        if (top && !hidden_or_minimised_main) SetForegroundWindow(top);
        std::vector<OpenDialog> removed(std::make_move_iterator(state.dialogs.begin() + kept),
                                        std::make_move_iterator(state.dialogs.end()));
        state.dialogs.resize(kept);
        for (OpenDialog& dialog : removed) DestroyWindow(dialog.window);
    }
    for (std::size_t i = state.dialogs.size(); i < desired.size(); ++i) CreateDialogWindow(state, desired[i]);
    if (state.main) EnableWindow(state.main, state.dialogs.empty() ? TRUE : FALSE);
    PresentDialogs(state);
}

void PresentDialog(WindowState& state, OpenDialog& dialog) {
    Frame frame = SettleFrame(state, dialog.window, dialog.dimmed ? 1 : 0, [&](const MouseView& mouse) {
        return LayoutDialog(dialog.content, dialog.dimmed, mouse, MeasureWith(*state.drawing),
                            state.settings.right_to_left);
    });
    const int width = DevicePixels(frame.width * state.scale);
    const int height = DevicePixels(frame.height * state.scale);
    Canvas canvas = CreateCanvas(width, height);
    RasterizeFrame(frame, canvas, *state.drawing);
    HDC screen = GetDC(nullptr);
    POINT position{dialog.x, dialog.y};
    SIZE size{width, height};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(dialog.window, screen, &position, &size, canvas.dc(), &origin, 0, &blend, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
    dialog.frame = std::move(frame);
}

void PresentDialogs(WindowState& state) {
    for (OpenDialog& dialog : state.dialogs) PresentDialog(state, dialog);
}

}  // namespace nmb::win
