// Mouse and keyboard input on the main window and the dialogs, what each new frame
// means for them (hover, focus, screen readers), the handling of user-interface
// events through the update rules, and the actions they yield.
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>

#include "base/format.hpp"
#include "base/path.hpp"
#include "look/strings.hpp"
#include "stats/stats.hpp"
#include "ui/drain.hpp"
#include "ui/ui_stats.hpp"
#include "ui/update.hpp"
#include "win/base/wide.hpp"
#include "win/checks/machine_win.hpp"
#include "win/pipeline/pipeline.hpp"
#include "win/run/run_log.hpp"
#include "win/window/accessible.hpp"
#include "win/sys/open_url.hpp"
#include "win/window/window_state.hpp"
#include "win/window/worker_sink.hpp"

namespace nmb::win {

namespace {

// The window an input message is for: its mouse and focus state and last frame.
struct Target {
    // Null when the window is neither the main one nor an open dialog; focus is then null too, so
    // testing either is enough.
    MouseState* mouse = nullptr;
    FocusState* focus = nullptr;
    // Null until the window has settled a first frame.
    const Frame* frame = nullptr;
    OpenDialog* dialog = nullptr;  // null for the main window
};

// The result points into `state` or into an entry of its dialog list, so it must not be used once
// an action may have closed that dialog. The test for a null handle matters because state.main is
// itself null in a notice run and after Quit.
Target TargetOf(WindowState& state, HWND window) {
    if (window && window == state.main) {
        return {&state.mouse, &state.focus, state.frame ? &*state.frame : nullptr, nullptr};
    }
    if (OpenDialog* dialog = DialogOf(state, window)) {
        return {&dialog->mouse, &dialog->focus, dialog->frame ? &*dialog->frame : nullptr, dialog};
    }
    return {};
}

// The main window's last frame is out of date from the moment the model's stage
// changes until the next paint: input aimed at it would act on a screen that is
// no longer the one the model shows. A dialog is presented at once on every change.
bool FrameIsCurrent(const WindowState& state, const Target& target) {
    // The main window's screen number is the stage cast to an integer, the same cast with which
    // UpdatePicture calls SettleFrame. Both must stay alike, or input on the main window would be
    // dropped as aimed at an old screen.
    if (!target.frame) return false;
    if (target.dialog) return true;
    return target.mouse->screen == static_cast<std::uint32_t>(state.model.stage);
}

// Milliseconds since the system started. The 64-bit count does not wrap after about 49.7 days as
// the 32-bit one does, so differences between two calls stay usable.
std::uint64_t Now() { return GetTickCount64(); }

// The window's minimize button is named as the system names its own.
ControlNames NamesFor(HWND window) {
    // It stays empty while there is no window or the menu gives no text, so a later call tries
    // again; until then the English word below stands in.
    static std::string minimize;  // read once from the system menu
    if (minimize.empty() && window) {
        if (HMENU menu = GetSystemMenu(window, FALSE)) {
            wchar_t buffer[64] = {};
            const int length = GetMenuStringW(menu, SC_MINIMIZE, buffer, 64, MF_BYCOMMAND);
            std::wstring text(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
            // Menu texts carry a shortcut after a tab and an ampersand before the access key:
            // "Mi&nimize" becomes "Minimize". Without a tab, find gives npos and substr keeps the
            // whole text.
            text = text.substr(0, text.find(L'\t'));
            std::erase(text, L'&');
            minimize = Narrow(text);
        }
    }
    return ControlNames{std::string(LocalizedText(31)), minimize.empty() ? std::string("Minimize") : minimize};
}

// The names come from the main window even when the frame is a dialog's. In a notice run there is
// no main window, and NamesFor falls back to its fixed word.
std::vector<Control> ControlsOf(const WindowState& state, const Frame& frame) {
    return Controls(frame, NamesFor(state.main));
}

void Redraw(WindowState& state, const Target& target) {
    if (target.dialog) {
        PresentDialog(state, *target.dialog);
    } else {
        RepaintMain(state);
    }
}

// Windows drops a tracking request once it has sent the leave or hover message, so tracking has to
// be armed again for the next one. With TME_CANCEL among the flags the same call withdraws a
// request.
void Track(HWND window, DWORD flags) {
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof(track);
    track.dwFlags = flags;
    track.hwndTrack = window;
    track.dwHoverTime = HOVER_DEFAULT;
    TrackMouseEvent(&track);
}

// The target is taken by value because handling it can rebuild the frame or close the dialog it
// was read from. Event kinds go through the update rules in HandleEvent; window targets act on the
// window directly and leave the model alone.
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
            // The system's move loop takes the mouse capture itself, so ours is given up first.
            // SendMessageW returns only when the move has ended; until then the state stays
            // leased, and messages arriving meanwhile find it busy.
            ReleaseCapture();
            SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, static_cast<LPARAM>(GetMessagePos()));
            break;
    }
}

// The free space is asked for only on the folder screen and kept for as long as the folder stays
// the same, so that repaints and other events do not query the disk again. Leaving that screen
// drops the value, and coming back asks afresh.
void RefreshFreeSpace(WindowState& state) {
    if (state.model.stage != Stage::Folder) {
        state.free_space.reset();
        return;
    }
    if (state.free_space && state.free_space->folder == state.model.data_folder) return;
    // Starts as unknown. If the query fails, this entry is kept all the same, so the failed query
    // is not repeated for the same folder.
    FreeSpaceCache cache{state.model.data_folder, false, 0};
    if (auto report = disk_report(state.model.data_folder)) {
        cache.known = true;
        // Bytes to units of 1,048,576, rounded down: 5,368,709,120 bytes give 5120.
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
    // Its WM_TIMER messages lead to TickProgress; the timer runs until the main window's
    // WM_DESTROY kills it.
    SetTimer(state.main, kProgressTimer, kProgressTickMs, nullptr);
    LogLine(Format("starting the downloads into {}", Quoted(state.model.data_folder)));
    // The thread is detached and may outlast the window state, so it captures its own copies and
    // shared owners and no reference to `state`. A later change of the folder in the model does
    // not reach a run already started.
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
    // A shortage counts only when it is on the chosen drive. If D: is chosen and the drive short
    // of room is C:, where the downloads go, the answer is false.
    return shortage && shortage->label == chosen->label;
}

// Runs inside RunAction, with the state leased throughout. While the picker's own message loop
// runs, the main window repaints its last frame, and a worker's wake-up is noted and posted again
// when the lease ends.
void PickFolder(WindowState& state) {
    // A dialog that led here ("Choose again") closes before the picker opens.
    SyncDialogs(state);
    BROWSEINFOW info{};
    info.hwndOwner = state.main;
    // The new dialog style needs COM initialised on this thread as a single-threaded apartment,
    // which RunWindow does before any window exists.
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    // Null means the user cancelled; the model stays as it was.
    if (!list) return;
    wchar_t buffer[MAX_PATH] = {};
    const BOOL found = SHGetPathFromIDListW(list, buffer);
    // The list belongs to the caller, so it is freed before the result is tested and neither way
    // out leaks it.
    CoTaskMemFree(list);
    if (!found) return;
    std::optional<std::string> path = NarrowStrict(std::wstring_view(buffer, wcsnlen(buffer, MAX_PATH)));
    if (!path) return;
    // Worked out in a statement of its own because the next line moves the path away, and the
    // order in which call arguments are evaluated is not fixed.
    const bool lacks = ChosenDriveLacksSpace(state, *path);
    // This nests one HandleEvent in another: the outer one, whose action opened the picker, goes
    // on afterwards with the model already changed.
    HandleEvent(state, UiEvent::FolderChosen(std::move(*path), lacks));
}

// Gives DrainWorkerQueue its effects on the window, so that the draining itself needs no window
// code. It holds a plain reference and lives for one DrainQueue call.
class WindowBatch final : public BatchEffects {
public:
    explicit WindowBatch(WindowState& state) : state_(state) {}
    // The namespace is needed: the bare name would find this member, which would then call itself
    // without end.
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

// Turns raw mouse messages into calls on the window's MouseState, whose outcomes say whether to
// redraw, track, capture or activate. The caller holds the state lease, so messages Windows sends
// during these calls cannot change the state through a second one.
LRESULT HandleMouse(WindowState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Target target = TargetOf(state, window);
    if (!target.mouse) {
        if (message == WM_NCMOUSEMOVE) return DefWindowProcW(window, message, wparam, lparam);
        return 0;
    }
    // These macros keep the sign. With the mouse captured, the pointer can be left of or above the
    // window, and an unsigned reading would turn -5 into 65531.
    const int x = GET_X_LPARAM(lparam);
    const int y = GET_Y_LPARAM(lparam);
    // Frames are laid out in logical units, so device pixels are divided by the scale: x = 300 at
    // scale 1.5 tests 200. The lambda is not used for WM_NCMOUSEMOVE, whose position is in screen
    // coordinates.
    auto hit_at = [&]() -> std::optional<std::size_t> {
        if (!target.frame) return std::nullopt;
        return HitTest(*target.frame, static_cast<float>(x) / state.scale, static_cast<float>(y) / state.scale);
    };
    switch (message) {
        case WM_MOUSEMOVE: {
            const MoveOutcome outcome = OnMouseMove(*target.mouse, hit_at(), x, y);
            if (outcome.arm) Track(window, TME_LEAVE | TME_HOVER);
            if (outcome.redraw) Redraw(state, target);
            return 0;
        }
        case WM_MOUSEHOVER:
            if (OnMouseHover(*target.mouse)) Redraw(state, target);
            return 0;
        case WM_MOUSELEAVE:
            if (OnMouseLeave(*target.mouse)) Redraw(state, target);
            return 0;
        // Drag areas answer HTCAPTION in OnHitTest, so moving onto one arrives as a non-client
        // move. For hover purposes the pointer has left the controls; the system still gets the
        // message.
        case WM_NCMOUSEMOVE:
            if (OnMouseLeave(*target.mouse)) Redraw(state, target);
            return DefWindowProcW(window, message, wparam, lparam);
        case WM_LBUTTONDOWN: {
            // A press ends the wait for a hover; the request for the leave message stays armed.
            Track(window, TME_CANCEL | TME_HOVER);
            if (!target.frame) return 0;
            // On an outdated frame the press counts as hitting nothing, so it cannot trigger a
            // control of the screen before.
            const std::optional<std::size_t> hit = FrameIsCurrent(state, target) ? hit_at() : std::nullopt;
            const PressOutcome outcome = OnButtonDown(*target.mouse, *target.frame, hit, Now(), GetDoubleClickTime());
            // With the capture held, the button's release reaches this window even when the
            // pointer has left it.
            if (outcome.capture) SetCapture(window);
            if (outcome.redraw || outcome.capture) Redraw(state, target);
            // Taken before acting: the action may close this very dialog.
            if (outcome.activate) Activate(state, window, target.frame->hits[*outcome.activate].target);
            return 0;
        }
        case WM_LBUTTONUP: {
            // Taken before our own release: a capture lost while the button was held
            // (a dialog opened meanwhile) ends the press, even when the message
            // telling so found the state busy.
            const bool had_capture = GetCapture() == window;
            // If this window has the capture, this sends WM_CAPTURECHANGED at once. The state is
            // leased here, so that message finds it busy and does not end the press before
            // OnButtonUp has judged it.
            ReleaseCapture();
            if (!target.frame) return 0;
            const std::optional<std::size_t> hit = FrameIsCurrent(state, target) ? hit_at() : std::nullopt;
            const std::optional<std::size_t> item = OnButtonUp(*target.mouse, *target.frame, hit, had_capture);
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
    // Where the pointer is now, not where the last move was: the cursor must not
    // lag one move behind.
    Target target = TargetOf(const_cast<WindowState&>(state), window);
    if (!target.frame || !FrameIsCurrent(state, target)) return false;
    POINT point{};
    if (!GetCursorPos(&point) || !ScreenToClient(window, &point)) return false;
    const std::optional<std::size_t> hit = HitTest(*target.frame, static_cast<float>(point.x) / state.scale,
                                                   static_cast<float>(point.y) / state.scale);
    return WantsHandCursorAt(target.frame, hit);
}

void HandleCaptureLost(WindowState& state, HWND window) {
    Target target = TargetOf(state, window);
    if (target.mouse && OnCaptureLost(*target.mouse)) Redraw(state, target);
}

// True means the key is used up and must not reach DefWindowProcW. That holds for the four keys
// below even when they do nothing; other keys give false.
bool HandleKey(WindowState& state, HWND window, WPARAM key, LPARAM flags) {
    Key which = Key::Other;
    switch (key) {
        case VK_TAB: which = Key::Tab; break;
        case VK_RETURN: which = Key::Enter; break;
        case VK_SPACE: which = Key::Space; break;
        case VK_ESCAPE: which = Key::Escape; break;
        default: return false;
    }
    // Bit 30 of a key message's LPARAM is set when the key was already down, which marks an
    // automatic repeat.
    const bool repeat = (flags & (LPARAM(1) << 30)) != 0;
    const KeyCommand command = CommandForKey(which, GetKeyState(VK_SHIFT) < 0, repeat);
    Target target = TargetOf(state, window);
    if (!target.focus) return true;
    state.keyboard_used = true;
    const bool ring_was_shown = target.focus->ring;
    // Any of the four keys brings up the focus ring, even one that has no command or meets an
    // outdated frame. The earlier value is kept so that a redraw just for the ring happens only
    // when it newly appears.
    target.focus->ring = true;
    if (command == KeyCommand::None || !FrameIsCurrent(state, target)) {
        if (!ring_was_shown) Redraw(state, target);
        return true;
    }
    // A list of its own, so that the target read from it below still exists after a redraw has
    // replaced the frame.
    const std::vector<Control> controls = ControlsOf(state, *target.frame);
    switch (command) {
        case KeyCommand::Next:
        case KeyCommand::Previous:
            MoveFocus(*target.focus, controls, FocusOrder(controls, state.settings.right_to_left),
                      command == KeyCommand::Next);
            Redraw(state, target);
            break;
        case KeyCommand::Activate:
        case KeyCommand::Close: {
            const std::optional<std::size_t> control =
                command == KeyCommand::Activate ? FocusedControl(*target.focus, controls) : CloseControl(controls);
            if (!ring_was_shown) Redraw(state, target);
            // Taken before acting: the action may close this very dialog.
            if (control) Activate(state, window, controls[*control].target);
            break;
        }
        case KeyCommand::None:
            break;
    }
    return true;
}

// The command holds a control's index, with kAccessFocusFlag added when the reader wants to focus
// the control instead of activating it.
void HandleAccessCommand(WindowState& state, HWND window, WPARAM command, LPARAM generation) {
    Target target = TargetOf(state, window);
    if (!target.frame || !FrameIsCurrent(state, target)) return;
    // The reader's tree belongs to another screen than the one shown now.
    if (static_cast<std::uint64_t>(generation) != target.mouse->generation) return;
    const std::vector<Control> controls = ControlsOf(state, *target.frame);
    const std::size_t index = static_cast<std::size_t>(command & ~kAccessFocusFlag);
    // The index comes from a message, so it is checked against the list; a control that is not
    // available is ignored as well.
    if (index >= controls.size() || !controls[index].available) return;
    if (command & kAccessFocusFlag) {
        // Only the target is set here. On the main window the redraw runs Settle, which sees that
        // it differs from the last announced focus and tells the readers.
        target.focus->target = controls[index].target;
        Redraw(state, target);
        return;
    }
    Activate(state, window, controls[index].target);
}

namespace {

// Builds the frame and brings pointer, focus and accessibility in line with it, in that order: the
// hit test needs a built frame, the focus needs the final one, and the readers' tree needs the
// settled focus. `build` runs once, or twice when the pointer changes the look.
Frame Settle(WindowState& state, HWND window, const Target& target, std::uint32_t screen,
             const std::function<Frame(const MouseView&)>& build) {
    if (!target.mouse) return build(MouseView{});
    MouseState& mouse = *target.mouse;
    FocusState& focus = *target.focus;
    // A capture lost while a handler held the state (disabling the window for a
    // dialog takes it) left the pressed look behind.
    if (mouse.pressing && GetCapture() != window) OnCaptureLost(mouse);
    Frame frame = build(mouse.view());
    std::optional<std::size_t> hit;
    if (mouse.tracking) {
        // The pointer has not moved, but what lies under it may have, so the last known position
        // is tested against the new frame.
        hit = HitTest(frame, static_cast<float>(mouse.x) / state.scale, static_cast<float>(mouse.y) / state.scale);
    }
    const AdoptOutcome adopted = AdoptFrame(mouse, target.frame, screen, hit, Now());
    if (adopted.arm) Track(window, TME_LEAVE | TME_HOVER);
    // The first build showed the old hover or press; this one shows what AdoptFrame has settled.
    // What follows reads the final frame.
    if (adopted.redraw) frame = build(mouse.view());

    const bool rtl = state.settings.right_to_left;
    const std::vector<Control> controls = ControlsOf(state, frame);
    // A new screen or dialog shows its focus at once when the keyboard is in use.
    if (adopted.new_screen && state.keyboard_used) focus.ring = true;
    SettleFocus(focus, controls, FocusOrder(controls, rtl), adopted.new_screen);
    const std::optional<std::size_t> focused = FocusedControl(focus, controls);
    // The ring becomes part of the frame, so the comparison in RepaintFrame also covers it when it
    // moves or goes.
    if (focus.ring && focused) DrawFocusRing(frame, controls[*focused].rect);

    AccessWindow about;
    about.right_to_left = rtl;
    if (target.dialog) {
        about.role = state.notice ? AccessRole::Alert : AccessRole::Dialog;
        about.name = target.dialog->content.title;
    } else {
        about.role = AccessRole::Client;
        about.name = "Nimbra Desktop Installer";
        // A dialog disables the main window, and readers are told so through this tree; it is
        // therefore published anew with each settled frame.
        about.enabled = IsWindowEnabled(window) != FALSE;
    }
    AccessTree tree = BuildAccessTree(frame, controls, focused, about);
    // The child numbers are taken before the tree is moved away below.
    const long focused_child = ChildIdOf(tree, focused);
    long bar_child = 0;
    for (std::size_t i = 0; i < tree.children.size(); ++i) {
        // Child ids start at 1, as 0 is CHILDID_SELF, the window itself: a bar at index 2 is child
        // 3.
        if (tree.children[i].role == AccessRole::ProgressBar) bar_child = static_cast<long>(i + 1);
    }
    const bool first = !focus.shown;
    PublishAccessTree(window, std::move(tree), state.scale, mouse.generation);

    // Readers learn what changed once the tree they will ask about is in place.
    if (first) {
        focus.shown = true;
        if (target.dialog && target.dialog->content.alert) NotifyAccess(EVENT_SYSTEM_ALERT, window, CHILDID_SELF);
    } else if (adopted.new_screen) {
        NotifyAccess(EVENT_OBJECT_NAMECHANGE, window, CHILDID_SELF);
    }
    // Remembering the target just announced keeps later repaints from announcing the same focus
    // again. It is remembered even when the target has no child in the tree to report.
    if (focus.target != focus.announced) {
        focus.announced = focus.target;
        if (focused_child) NotifyAccess(EVENT_OBJECT_FOCUS, window, focused_child);
    }
    // Progress can repaint on every timer tick, so ValueEventDue decides from the value and the
    // time whether readers hear of it.
    if (!target.dialog && frame.progress && ValueEventDue(state.progress_value, frame.progress->value, Now())) {
        NotifyAccess(EVENT_OBJECT_VALUECHANGE, window, bar_child);
    }
    return frame;
}

}  // namespace

Frame SettleFrame(WindowState& state, HWND window, std::uint32_t screen,
                  const std::function<Frame(const MouseView&)>& build) {
    return Settle(state, window, TargetOf(state, window), screen, build);
}

Frame SettleFrame(WindowState& state, OpenDialog& dialog, const std::function<Frame(const MouseView&)>& build) {
    // The dialog may not be in the open list yet: its first picture comes before.
    const Target target{&dialog.mouse, &dialog.focus, dialog.frame ? &*dialog.frame : nullptr, &dialog};
    // A dialog has two screen numbers, 1 while dimmed and 0 otherwise, so a change of dimming
    // reaches AdoptFrame as a change of screen.
    return Settle(state, dialog.window, target, dialog.dimmed ? 1 : 0, build);
}

// Order matters: the model changes first, then the statistics go out, then the action runs, and
// last the dialogs and the picture follow the model. The action may handle a further event or
// quit, so the closing steps work from whatever state it leaves.
void HandleEvent(WindowState& state, const UiEvent& event) {
    if (state.notice) {
        // A notice is not the installer: only its ways out do anything.
        const UiEventKind kind = event.kind;
        const bool leaves = kind == UiEventKind::CloseWindow || kind == UiEventKind::CloseDialog ||
                            kind == UiEventKind::Exit;
        // A notice run that is left this way ends with exit code -1; other events do nothing.
        RunAction(state, leaves ? Action::Quit(-1) : Action::None());
    } else {
        // Update changes the model in place, and the statistics compare the event's before and
        // after.
        const UiModel before = state.model;
        const Action action =
            Update(state.model, event, ProductUpdateEnv(folder_is_empty, [&state](std::string_view folder) {
                       return ChosenDriveLacksSpace(state, std::string(folder));
                   }));
        RefreshFreeSpace(state);
        // Posted before the action runs, since that may end the run or change the model again
        // through PickFolder.
        PostStats(UiEventStats(before, event, action, state.model.popup, LastDownloadError()));
        RunAction(state, action);
    }
    RefreshFreeSpace(state);
    SyncDialogs(state);
    // After a quit state.main is null and this returns without drawing.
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
            // The address is opened first, while the program is still running normally; Quit then
            // takes the windows down.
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
    // Keeps the end of the state lease from posting another worker wake-up to the window.
    state.quitting = true;
    // DestroyWindow sends messages before it returns. Moving the list out first means that code
    // looking for an open dialog finds none, and that this loop walks a list nobody else changes.
    std::vector<OpenDialog> dialogs = std::move(state.dialogs);
    state.dialogs.clear();
    for (OpenDialog& dialog : dialogs) DestroyWindow(dialog.window);
    if (HWND main = state.main) {
        // Cleared before the window goes, so that nothing repaints it on the way. WM_DESTROY still
        // recognises the main window by the separate handle in tls_main.
        state.main = nullptr;
        DestroyWindow(main);  // its WM_DESTROY kills the timer and ends the loop
    } else {
        // A notice run has no main window whose WM_DESTROY would end the message loop. The 0 is
        // not the exit code: RunWindow returns state.exit_code.
        PostQuitMessage(0);
    }
}

// Called on each timer tick that finds the state free. The estimate moves on even when no bytes
// arrived; the repaint then invalidates only the pixels that changed.
void TickProgress(WindowState& state) {
    state.estimator.Tick(state.model.done, state.model.total);
    RepaintMain(state);
}

// Runs on the window thread for a kWorkerWake message, so the workers never touch the model
// themselves. The batch applies the effects to the same leased state.
void DrainQueue(WindowState& state) {
    WindowBatch batch(state);
    DrainWorkerQueue(*state.queue, state.model, state.estimator, batch);
}

}  // namespace nmb::win
