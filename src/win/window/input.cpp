// Mouse input on the main window and the dialogs, the handling of user-interface
// events through the update rules, and the actions they yield.
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>

#include "base/format.hpp"
#include "base/path.hpp"
#include "stats/stats.hpp"
#include "ui/drain.hpp"
#include "ui/ui_stats.hpp"
#include "ui/update.hpp"
#include "win/base/wide.hpp"
#include "win/checks/machine_win.hpp"
#include "win/pipeline/pipeline.hpp"
#include "win/run/run_log.hpp"
#include "win/sys/open_url.hpp"
#include "win/window/window_state.hpp"
#include "win/window/worker_sink.hpp"

namespace nmb::win {

namespace {

// The window a mouse message is for: its mouse state and last frame.
struct Target {
    MouseState* mouse = nullptr;
    const Frame* frame = nullptr;
    OpenDialog* dialog = nullptr;  // null for the main window
};

Target TargetOf(WindowState& state, HWND window) {
    if (window && window == state.main) return {&state.mouse, state.frame ? &*state.frame : nullptr, nullptr};
    if (OpenDialog* dialog = DialogOf(state, window)) {
        return {&dialog->mouse, dialog->frame ? &*dialog->frame : nullptr, dialog};
    }
    return {};
}

void Redraw(WindowState& state, const Target& target) {
    if (target.dialog) {
        PresentDialog(state, *target.dialog);
    } else {
        RepaintMain(state);
    }
}

void Track(HWND window, DWORD flags) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = flags;
    track.hwndTrack = window;
    track.dwHoverTime = HOVER_DEFAULT;
    TrackMouseEvent(&track);
}

void Activate(WindowState& state, HWND window, HitTarget target) {
    if (const auto* kind = std::get_if<UiEventKind>(&target)) {
        HandleEvent(state, UiEvent(*kind));
        return;
    }
    switch (std::get<WindowTarget>(target)) {
        case WindowTarget::MinimizeWindow:
            ShowWindow(window, SW_MINIMIZE);
            break;
        case WindowTarget::Inert:
            break;
        case WindowTarget::DragWindow:
            ReleaseCapture();
            SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, static_cast<LPARAM>(GetMessagePos()));
            break;
    }
}

void RefreshFreeSpace(WindowState& state) {
    if (state.model.stage != Stage::Folder) {
        state.free_space.reset();
        return;
    }
    if (state.free_space && state.free_space->folder == state.model.data_folder) return;
    FreeSpaceCache cache{state.model.data_folder, false, 0};
    if (auto report = disk_report(state.model.data_folder)) {
        cache.known = true;
        cache.free_mb = report->free_bytes >> 20;
    }
    state.free_space = std::move(cache);
}

void OpenUrl(const std::string& url) {
    OpenUrlAsUser(url, [](std::string_view line) { LogLine(line); });
}

void StartDownloads(WindowState& state) {
    if (!state.context) return;
    state.estimator.Restart();
    SetTimer(state.main, kProgressTimer, kProgressTickMs, nullptr);
    LogLine(Format("starting the downloads into {}", Quoted(state.model.data_folder)));
    StartDetachedThread([context = state.context, queue = state.queue, main = state.main,
                         folder = state.model.data_folder, proceed = state.model.proceed_anyway] {
        WindowSink sink(queue, main);
        run_pipeline(*context, folder, proceed, sink);
    });
}

// Whether the chosen folder's drive lacks the room the install needs, counting the
// downloads when they go to the same drive. Unknown free space counts as enough.
bool ChosenDriveLacksSpace(const WindowState& state, const std::string& path) {
    if (!state.context) return false;
    auto chosen = disk_report(path);
    if (!chosen) return false;
    auto downloads = disk_report(state.context->user_data_folder.value_or(""));
    if (!downloads) return false;
    auto shortage = space_shortage(state.context->pins.installer.length, *chosen, *downloads);
    return shortage && shortage->label == chosen->label;
}

void PickFolder(WindowState& state) {
    // A dialog that led here ("Choose again") closes before the picker opens.
    SyncDialogs(state);
    BROWSEINFOW info{};
    info.hwndOwner = state.main;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (!list) return;
    wchar_t buffer[MAX_PATH] = {};
    const BOOL found = SHGetPathFromIDListW(list, buffer);
    CoTaskMemFree(list);
    if (!found) return;
    std::optional<std::string> path = NarrowStrict(std::wstring_view(buffer, wcsnlen(buffer, MAX_PATH)));
    if (!path) return;
    const bool lacks = ChosenDriveLacksSpace(state, *path);
    HandleEvent(state, UiEvent::FolderChosen(std::move(*path), lacks));
}

class WindowBatch final : public BatchEffects {
public:
    explicit WindowBatch(WindowState& state) : state_(state) {}
    void PostStats(std::vector<StatEvent> events) override { nmb::PostStats(std::move(events)); }
    void HideMainWindow() override {
        if (state_.main) ShowWindow(state_.main, SW_HIDE);
    }
    void RunAction(const Action& action) override { win::RunAction(state_, action); }
    void SyncDialogs() override { win::SyncDialogs(state_); }
    void Repaint() override { RepaintMain(state_); }

private:
    WindowState& state_;
};

}  // namespace

LRESULT HandleMouse(WindowState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Target target = TargetOf(state, window);
    if (!target.mouse) {
        if (message == WM_NCMOUSEMOVE) return DefWindowProcW(window, message, wparam, lparam);
        return 0;
    }
    const int x = GET_X_LPARAM(lparam);
    const int y = GET_Y_LPARAM(lparam);
    auto hit_at = [&]() -> std::optional<std::size_t> {
        if (!target.frame) return std::nullopt;
        return HitTest(*target.frame, static_cast<float>(x) / state.scale, static_cast<float>(y) / state.scale);
    };
    switch (message) {
        case WM_MOUSEMOVE: {
            const MoveOutcome outcome = OnMouseMove(*target.mouse, hit_at(), x, y);
            Track(window, outcome.track_hover ? (TME_LEAVE | TME_HOVER) : TME_LEAVE);
            if (outcome.redraw) Redraw(state, target);
            return 0;
        }
        case WM_MOUSEHOVER:
            if (OnMouseHover(*target.mouse)) Redraw(state, target);
            return 0;
        case WM_MOUSELEAVE:
            if (OnMouseLeave(*target.mouse)) Redraw(state, target);
            return 0;
        case WM_NCMOUSEMOVE:
            if (OnMouseLeave(*target.mouse)) Redraw(state, target);
            return DefWindowProcW(window, message, wparam, lparam);
        case WM_LBUTTONDOWN: {
            Track(window, TME_CANCEL | TME_HOVER);
            if (!target.frame) return 0;
            const PressOutcome outcome = OnButtonDown(*target.mouse, *target.frame, hit_at());
            if (outcome.capture) SetCapture(window);
            if (outcome.redraw || outcome.capture) Redraw(state, target);
            // Taken before acting: the action may close this very dialog.
            if (outcome.activate) Activate(state, window, target.frame->hits[*outcome.activate].target);
            return 0;
        }
        case WM_LBUTTONUP: {
            ReleaseCapture();
            if (!target.frame) return 0;
            const std::optional<std::size_t> item = OnButtonUp(*target.mouse, *target.frame, hit_at());
            Redraw(state, target);
            if (item) {
                const HitTarget hit = target.frame->hits[*item].target;
                Activate(state, window, hit);
            }
            return 0;
        }
        default:
            return 0;
    }
}

bool WantsHand(const WindowState& state, HWND window) {
    if (window && window == state.main) return WantsHandCursor(state.frame ? &*state.frame : nullptr, state.mouse);
    for (const OpenDialog& dialog : state.dialogs) {
        if (dialog.window == window) return WantsHandCursor(dialog.frame ? &*dialog.frame : nullptr, dialog.mouse);
    }
    return false;
}

void HandleEvent(WindowState& state, const UiEvent& event) {
    if (state.notice) {
        // A notice is not the installer: only its ways out do anything.
        const UiEventKind kind = event.kind;
        const bool leaves = kind == UiEventKind::CloseWindow || kind == UiEventKind::CloseDialog ||
                            kind == UiEventKind::Exit;
        RunAction(state, leaves ? Action::Quit(-1) : Action::None());
    } else {
        const UiModel before = state.model;
        const Action action =
            Update(state.model, event, ProductUpdateEnv(folder_is_empty, [&state](std::string_view folder) {
                       return ChosenDriveLacksSpace(state, std::string(folder));
                   }));
        RefreshFreeSpace(state);
        PostStats(UiEventStats(before, event, action, state.model.popup, LastDownloadError()));
        RunAction(state, action);
    }
    RefreshFreeSpace(state);
    SyncDialogs(state);
    RepaintMain(state);
}

void RunAction(WindowState& state, const Action& action) {
    switch (action.kind) {
        case ActionKind::None:
            break;
        case ActionKind::OpenUrl:
            OpenUrl(action.url);
            break;
        case ActionKind::OpenUrlAndQuit:
            OpenUrl(action.url);
            Quit(state, action.exit_code);
            break;
        case ActionKind::StartDownloads:
            StartDownloads(state);
            break;
        case ActionKind::PickFolder:
            PickFolder(state);
            break;
        case ActionKind::Minimize:
            if (state.main) ShowWindow(state.main, SW_MINIMIZE);
            break;
        case ActionKind::Quit:
            Quit(state, action.exit_code);
            break;
        case ActionKind::OpenAppAndQuit:
            Quit(state, 0);
            break;
    }
}

void Quit(WindowState& state, int code) {
    state.exit_code = code;
    state.quitting = true;
    std::vector<OpenDialog> dialogs = std::move(state.dialogs);
    state.dialogs.clear();
    for (OpenDialog& dialog : dialogs) DestroyWindow(dialog.window);
    if (HWND main = state.main) {
        state.main = nullptr;
        DestroyWindow(main);  // its WM_DESTROY kills the timer and ends the loop
    } else {
        PostQuitMessage(0);
    }
}

void TickProgress(WindowState& state) {
    state.estimator.Tick(state.model.done, state.model.total);
    RepaintMain(state);
}

void DrainQueue(WindowState& state) {
    WindowBatch batch(state);
    DrainWorkerQueue(*state.queue, state.model, state.estimator, batch);
}

}  // namespace nmb::win
