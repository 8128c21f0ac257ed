// The window layer's state on the UI thread and the operations its parts share:
// painting, input and actions, dialog windows. Only the UI thread touches any of it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/notice.hpp"
#include "run/run_context.hpp"
#include "ui/accessibility.hpp"
#include "ui/dialogs.hpp"
#include "ui/focus.hpp"
#include "ui/frame.hpp"
#include "ui/model.hpp"
#include "ui/mouse.hpp"
#include "ui/progress.hpp"
#include "ui/worker_queue.hpp"
#include "win/raster/raster.hpp"

namespace nmb::win {

inline constexpr UINT kWorkerWake = WM_APP + 1;
inline constexpr UINT_PTR kProgressTimer = 1;
inline constexpr wchar_t kMainClass[] = L"VantaraMicroInstaller";
inline constexpr wchar_t kDialogClass[] = L"VantaraMicroInstallerDialog";

// One open dialog window.
struct OpenDialog {
    DialogContent content;
    bool dimmed = false;
    HWND window = nullptr;
    int x = 0;  // screen position, device pixels
    int y = 0;
    MouseState mouse;
    FocusState focus;
    std::optional<Frame> frame;      // of the last presentation
    std::optional<DialogLook> drawn;  // how it was last drawn; none before the first presentation
};

// The free space of the data folder's drive while the Folder screen shows.
struct FreeSpaceCache {
    std::string folder;
    bool known = false;
    std::uint64_t free_mb = 0;
};

struct WindowState {
    std::shared_ptr<const RunContext> context;  // null in notice runs
    UiModel model;
    std::optional<Notice> notice;
    UiSettings settings;

    std::shared_ptr<WorkerQueue> queue;  // the window keeps one end to hand to workers
    HWND main = nullptr;
    std::vector<OpenDialog> dialogs;  // bottom first
    float scale = 1;
    int exit_code = -1;
    bool quitting = false;
    ProgressEstimator estimator;
    MouseState mouse;
    FocusState focus;
    ValueWatch progress_value;   // what screen readers were last told of the progress
    bool keyboard_used = false;  // new screens and dialogs show their focus
    std::optional<Frame> frame;  // the main window's last picture
    Canvas picture;              // ... and its pixels, kept for partial repaints
    std::optional<Frame> drawn_ahead;  // what `picture` shows until the first frame settles
    std::optional<FreeSpaceCache> free_space;
    std::unique_ptr<DrawingContext> drawing;
    std::size_t failed_dialogs = 0;   // dialogs that could not be created or first shown
    std::size_t dialog_rasters = 0;   // dialog rasterisations so far (the tests read it)
    bool busy = false;  // a handler holds the state (re-entrant messages do their defaults)
};

// Device pixels for a logical length: round, NaN gives 0, saturating.
int DevicePixels(float logical);

// The state of this thread while no other handler holds it; released at the end
// of the lease. A wake-up that found the state held is posted again then.
class StateLease {
public:
    StateLease();
    ~StateLease();
    StateLease(const StateLease&) = delete;
    StateLease& operator=(const StateLease&) = delete;
    WindowState* get() const { return state_; }
    explicit operator bool() const { return state_ != nullptr; }
    WindowState* operator->() const { return state_; }

    // The thread's slot (filled once by RunWindow).
    static std::unique_ptr<WindowState>& Slot();
    // Called when a wake-up had to be skipped because the state was held.
    static void WakeMissed();

private:
    WindowState* state_ = nullptr;
};

// Painting (paint.cpp).
void PaintMainWindow(WindowState& state, HWND window, HDC dc);
// Copies the kept picture of the last frame, building nothing: while a nested
// loop (the folder picker, a window move) holds the state.
void PaintLastFrame(const WindowState& state, HDC dc);
void RepaintMain(WindowState& state);
// After a completed paint: the launch message, then the runtime report thread.
void AfterPaint();

// Input and actions (input.cpp).
LRESULT HandleMouse(WindowState& state, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// WM_KEYDOWN: Tab, Shift+Tab, Enter, Space and Escape; false for other keys.
bool HandleKey(WindowState& state, HWND window, WPARAM key, LPARAM flags);
// WM_CAPTURECHANGED and WM_CANCELMODE: a held button no longer counts.
void HandleCaptureLost(WindowState& state, HWND window);
// A screen reader's default action or focus request (kAccessCommand).
void HandleAccessCommand(WindowState& state, HWND window, WPARAM command, LPARAM generation);
bool WantsHand(const WindowState& state, HWND window);
// The frame a window shows next: built with its mouse state, built again when the
// pointer turns out to be over another item, with the focus ring, and published to
// screen readers. `screen` tells the window's screens apart (the main window's stage).
Frame SettleFrame(WindowState& state, HWND window, std::uint32_t screen,
                  const std::function<Frame(const MouseView&)>& build);
// The same for a dialog (its screens: active or dimmed).
Frame SettleFrame(WindowState& state, OpenDialog& dialog, const std::function<Frame(const MouseView&)>& build);
void HandleEvent(WindowState& state, const UiEvent& event);
void RunAction(WindowState& state, const Action& action);
void Quit(WindowState& state, int code);
void TickProgress(WindowState& state);
void DrainQueue(WindowState& state);

// Dialog windows (dialog_windows.cpp).
void SyncDialogs(WindowState& state);
void PresentDialogs(WindowState& state);
// Draws and shows the dialog again when what it shows changed (NeedsRaster);
// false when UpdateLayeredWindow failed.
bool PresentDialog(WindowState& state, OpenDialog& dialog);
OpenDialog* DialogOf(WindowState& state, HWND window);

// Runs a function on a new thread that is not joined; a thread that cannot be
// started stops the program.
void StartDetachedThread(std::function<void()> body);

}  // namespace nmb::win
