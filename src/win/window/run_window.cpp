#include "win/window/run_window.hpp"

#include <windows.h>
#include <windowsx.h>
#include <objbase.h>

#include <chrono>
#include <cmath>
#include <exception>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/thread.hpp"
#include "pixels/pixels.hpp"
#include "stats/stats.hpp"
#include "ui/session_end.hpp"
#include "win/run/run_log.hpp"
#include "win/window/accessible.hpp"
#include "win/window/first_picture.hpp"
#include "win/sys/dpi.hpp"
#include "win/window/window_state.hpp"

namespace nmb::win {

namespace {

thread_local std::unique_ptr<WindowState> tls_state;
thread_local bool tls_wake_missed = false;
thread_local HWND tls_main = nullptr;  // known without the state, for WM_DESTROY

bool IsMain(HWND window) { return window && window == tls_main; }

LRESULT OnHitTest(HWND window, LPARAM lparam) {
    StateLease state;
    if (!state || !state->frame) return HTCLIENT;
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(window, &point);
    const float x = static_cast<float>(point.x) / state->scale;
    const float y = static_cast<float>(point.y) / state->scale;
    return IsDragPoint(*state->frame, x, y) ? HTCAPTION : HTCLIENT;
}

LRESULT OnPaint(HWND window) {
    {
        StateLease state;
        if (!state || !IsMain(window)) {
            // A nested loop (the folder picker, a window move) holds the state:
            // the last frame is painted again, so that the window never shows
            // stale pixels where nothing composes it (the Basic display driver,
            // some remote sessions). Nothing is built, no input is handled.
            const WindowState* held = StateLease::Slot().get();
            if (!IsMain(window) || !held || !held->picture.dc()) {
                ValidateRect(window, nullptr);
                return 0;
            }
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            if (dc) PaintLastFrame(*held, dc);
            EndPaint(window, &paint);
            return 0;
        }
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (dc) PaintMainWindow(*state.get(), window, dc);
        EndPaint(window, &paint);
    }
    AfterPaint();
    return 0;
}

LRESULT OnClose(HWND window) {
    StateLease state;
    if (!state) return 0;
    if (IsMain(window)) {
        HandleEvent(*state.get(), UiEvent(UiEventKind::CloseWindow));
    } else if (!state->main) {
        const OpenDialog* dialog = DialogOf(*state.get(), window);
        if (dialog && dialog->content.close_cross) HandleEvent(*state.get(), UiEvent(UiEventKind::CloseDialog));
    }
    return 0;
}

// How long the statistics may take to go out when the session ends: Windows
// waits about five seconds before it offers to end a program that is still busy.
constexpr std::chrono::milliseconds kSessionEndDrain{3000};

// The Windows session ends (logoff, a restart for updates): Windows ends the
// process soon after WM_ENDSESSION returns, so the run ends here, as far as it
// can in that time. The .tmp files stay, so the next run resumes the downloads.
// Read the model even while a nested loop (folder picker, window move) holds
// the state: only the statistics read it.
void EndOfSession(LPARAM reasons) {
    static bool ended = false;
    if (ended) return;
    ended = true;
    LogLine(Format("the Windows session ends (reasons {:#x})", static_cast<unsigned long>(reasons)));
    const WindowState* state = StateLease::Slot().get();
    if (state && !state->notice) PostStat(SessionEndStat(state->model));
    if (!StopStatsWithin(kSessionEndDrain)) LogLine("the statistics were not all sent before the session ended");
    const int code = state ? state->exit_code : -1;
    LogLine(Format("exiting {}", code));
    // Nothing more may run: a worker may hold a lock that an orderly exit waits for.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
}

LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            // The installer never holds the session up; the downloads resume next
            // time. Every top-level window is asked: the main window (or, in a
            // notice run, the notice) speaks for the program.
            if (IsMain(window) || !tls_main) {
                LogLine(Format("the Windows session may end (reasons {:#x})", static_cast<unsigned long>(lparam)));
            }
            return TRUE;
        case WM_ENDSESSION:
            if (wparam) {
                EndOfSession(lparam);
            } else if (IsMain(window) || !tls_main) {
                LogLine("the Windows session goes on");
            }
            return 0;
        case WM_DESTROY:
            ForgetAccessible(window);
            if (!IsMain(window)) break;
            KillTimer(window, kProgressTimer);
            tls_main = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_PAINT:
            if (!IsMain(window)) break;
            return OnPaint(window);
        case WM_CLOSE:
            return OnClose(window);
        case WM_SETCURSOR: {
            if (LOWORD(lparam) != HTCLIENT) break;
            StateLease state;
            const bool hand = state && WantsHand(*state.get(), window);
            SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
            return TRUE;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEACTIVATE: {
            // A dimmed dialog lies under the active one: a click on it must not raise
            // it over that dialog, which it would hide entirely.
            StateLease state;
            if (state) {
                const OpenDialog* dialog = DialogOf(*state.get(), window);
                if (dialog && dialog->dimmed) return MA_NOACTIVATE;
            }
            break;
        }
        case WM_NCHITTEST:
            if (!IsMain(window)) break;
            return OnHitTest(window, lparam);
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
        case WM_MOUSELEAVE:
        case WM_MOUSEHOVER:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP: {
            StateLease state;
            if (!state) {
                if (message == WM_NCMOUSEMOVE) break;
                return 0;
            }
            return HandleMouse(*state.get(), window, message, wparam, lparam);
        }
        case WM_SYSKEYDOWN:
            // Keys arrive this way at an active window that has no keyboard focus;
            // with Alt held they are the system's (Alt+F4, Alt+Space).
            if (lparam & (LPARAM(1) << 29)) break;
            [[fallthrough]];
        case WM_KEYDOWN: {
            StateLease state;
            if (state && HandleKey(*state.get(), window, wparam, lparam)) return 0;
            break;
        }
        case WM_CAPTURECHANGED:
        case WM_CANCELMODE: {
            StateLease state;
            if (state) HandleCaptureLost(*state.get(), window);
            break;
        }
        case WM_GETOBJECT:
            return AnswerGetObject(window, wparam, lparam);
        case kAccessCommand: {
            StateLease state;
            if (state) HandleAccessCommand(*state.get(), window, wparam, lparam);
            return 0;
        }
        case WM_TIMER: {
            StateLease state;
            if (state) TickProgress(*state.get());
            return 0;
        }
        case kWorkerWake: {
            StateLease state;
            if (!state) {
                StateLease::WakeMissed();
                return 0;
            }
            DrainQueue(*state.get());
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Nothing may leave the window procedure: on x64 Windows an exception that
// crosses the system's callback is swallowed or ends the process depending on
// the caller, with the state half updated. One that reaches here (out of memory
// in a vector or a text) ends the run as a fatal error, reported like any other.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        return HandleMessage(window, message, wparam, lparam);
    } catch (const std::exception& error) {
        LogLine(Format("the window procedure failed on message {:#x}: {}", static_cast<unsigned long>(message), error.what()));
        FatalError(Format("window procedure: {}", error.what()));
    } catch (...) {
        LogLine(Format("the window procedure failed on message {:#x}", static_cast<unsigned long>(message)));
        FatalError("window procedure: unknown exception");
    }
}

void RegisterClasses(HINSTANCE module) {
    for (const wchar_t* name : {kMainClass, kDialogClass}) {
        WNDCLASSW window_class{};
        window_class.style = 0;
        window_class.lpfnWndProc = WindowProcedure;
        window_class.hInstance = module;
        window_class.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = name;
        RegisterClassW(&window_class);  // a failure shows in the window creation
    }
}

}  // namespace

int DevicePixels(float logical) { return RoundToDevice(logical); }

std::unique_ptr<WindowState>& StateLease::Slot() { return tls_state; }

void StateLease::WakeMissed() { tls_wake_missed = true; }

StateLease::StateLease() {
    if (tls_state && !tls_state->busy) {
        state_ = tls_state.get();
        state_->busy = true;
    }
}

StateLease::~StateLease() {
    if (!state_) return;
    state_->busy = false;
    // A wake-up that arrived while a nested loop (the folder picker, a window
    // move) held the state: the queued messages would otherwise wait for the
    // next one, which may never come.
    if (tls_wake_missed) {
        tls_wake_missed = false;
        if (state_->main && !state_->quitting) PostMessageW(state_->main, kWorkerWake, 0, 0);
    }
}

void StartDetachedThread(std::function<void()> body) {
    auto thread = Thread::Start(std::move(body));
    if (!thread) FatalError(Format("cannot start a thread: {}", thread.error()));
    thread->detach();
}

int RunWindow(std::shared_ptr<const RunContext> context, std::optional<UiModel> model,
              std::optional<Notice> notice, const UiSettings& settings) {
    BecomeSystemDpiAware();
    const float scale = static_cast<float>(SystemDpi()) / 96.0f;
    std::optional<FirstPicture> ahead;
    if (model) ahead = FirstPicture::Start(*model, settings, scale);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    StartGdiplus();
    auto queue = std::make_shared<WorkerQueue>();
    HINSTANCE module = GetModuleHandleW(nullptr);
    RegisterClasses(module);

    HWND main = nullptr;
    if (model) {
        const int width = DevicePixels(660 * scale);
        const int height = DevicePixels(440 * scale);
        const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        main = CreateWindowExW(WS_EX_APPWINDOW, kMainClass, L"Nimbra Desktop Installer",
                               WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr, nullptr, module,
                               nullptr);
        if (!main) {
            LogLine(Format("the window could not be created (os error {})", static_cast<unsigned long>(GetLastError())));
            return -1;
        }
        tls_main = main;
    }

    auto state = std::make_unique<WindowState>();
    state->context = std::move(context);
    // A notice run has no model of its own; the default one only carries the tags.
    state->model = model ? std::move(*model) : UiModel{};
    state->notice = notice;
    state->settings = settings;
    state->queue = std::move(queue);
    state->main = main;
    state->scale = scale;
    state->estimator.Restart();
    if (ahead) {
        ahead->HandOver(*state);
    } else {
        state->drawing = CreateDrawingContext(scale);
    }
    tls_state = std::move(state);

    if (main) {
        ShowWindow(main, SW_SHOW);
        UpdateWindow(main);
    }
    {
        StateLease lease;
        if (lease) {
            SyncDialogs(*lease.get());
            RepaintMain(*lease.get());  // a dialog at start disables the main window: readers must see that
        }
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    StateLease lease;
    return lease ? lease->exit_code : -1;
}

}  // namespace nmb::win
