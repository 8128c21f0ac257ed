// A window's mouse state and how the mouse messages change it: hovering, the
// pressed item, leave/hover tracking and the hover that lasts long enough for a
// tooltip. Pure; the window carries out what the transitions ask for (tracking,
// capture, redraw, activation).
//
// Clicks act only on the screen they were aimed at: a press counts for the screen
// whose frame was painted when it began, and right after the screen changed (say, a
// press-activated Back gave way to a screen with a release-activated button in the
// same place) the second click of a double-click is not taken for a new click.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui/frame.hpp"

namespace nmb {

struct MouseState {
    bool hovering = false;
    std::size_t hovered = 0;
    bool pressing = false;
    std::size_t pressed = 0;
    bool tracking = false;  // a TrackMouseEvent leave request is pending
    int x = 0;              // last position, client device pixels
    int y = 0;
    bool hover_lasted = false;  // a WM_MOUSEHOVER came while hovering
    bool hover_armed = false;   // a TME_HOVER request is pending

    // The screen of the frame in use (the main window's stage, a dialog's look).
    std::optional<std::uint32_t> screen;
    std::uint64_t generation = 0;  // counts the screen changes
    std::uint64_t pressed_generation = 0;
    std::optional<std::uint64_t> screen_changed_at;  // milliseconds
    std::optional<HitTarget> before_change;           // under the pointer when it changed

    MouseView view() const;
    bool operator==(const MouseState&) const = default;
};

struct MoveOutcome {
    bool redraw = false;  // what is drawn changed
    // Ask for TME_LEAVE | TME_HOVER: the pointer entered the window or moved to
    // another item. Moves over the same item leave a pending hover request alone, so
    // a slightly moving pointer still gets its tooltip.
    bool arm = false;
};

// WM_MOUSEMOVE at (x, y) over `hit` (the item under the pointer, if any).
MoveOutcome OnMouseMove(MouseState& state, std::optional<std::size_t> hit, int x, int y);
// WM_MOUSEHOVER; true when the redraw is needed.
bool OnMouseHover(MouseState& state);
// WM_MOUSELEAVE and WM_NCMOUSEMOVE; true when the redraw is needed.
bool OnMouseLeave(MouseState& state);

struct PressOutcome {
    std::optional<std::size_t> activate;  // an item acting on press
    bool capture = false;                 // a release item was pressed: capture the mouse
    bool redraw = false;
};

// WM_LBUTTONDOWN over `hit` in `frame` at `now_ms`. Within the double-click time after
// a screen change, a press on an item that was not under the pointer before the
// change does nothing.
PressOutcome OnButtonDown(MouseState& state, const Frame& frame, std::optional<std::size_t> hit,
                          std::uint64_t now_ms, std::uint64_t double_click_ms);

// WM_LBUTTONUP over `hit`: the item to activate, only when the release lands on the
// release item that was pressed, on the same screen, and the window still held the
// capture (`had_capture`). The caller releases the capture and redraws.
std::optional<std::size_t> OnButtonUp(MouseState& state, const Frame& frame, std::optional<std::size_t> hit,
                                      bool had_capture);

// WM_CAPTURECHANGED, WM_CANCELMODE: the press is over without a release; true when
// the redraw is needed.
bool OnCaptureLost(MouseState& state);

struct AdoptOutcome {
    bool redraw = false;      // hovering or pressing changed: build the frame again
    bool new_screen = false;  // the frame shows another screen than the last one
    bool arm = false;         // the pointer is over another item: arm hover tracking
};

// A newly built frame of `screen` replaces `old` (null before the first): the item
// under the pointer (`hit`, found in the new frame at the last position; ignored
// while the pointer is outside) becomes the hovered one, and a new screen ends any
// press and starts the double-click guard.
AdoptOutcome AdoptFrame(MouseState& state, const Frame* old, std::uint32_t screen, std::optional<std::size_t> hit,
                        std::uint64_t now_ms);

// The hand cursor is shown over a hovered item that asks for it.
bool WantsHandCursor(const Frame* frame, const MouseState& state);
// The hand cursor over `hit`, the item found at the pointer right now.
bool WantsHandCursorAt(const Frame* frame, std::optional<std::size_t> hit);

}  // namespace nmb
