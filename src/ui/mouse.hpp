// A window's mouse state and how the mouse messages change it: hovering, the
// pressed item, leave/hover tracking and the hover that lasts long enough for a
// tooltip. Pure; the window carries out what the transitions ask for (tracking,
// capture, redraw, activation).
#pragma once

#include <cstddef>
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

    MouseView view() const;
    bool operator==(const MouseState&) const = default;
};

struct MoveOutcome {
    bool redraw = false;      // what is drawn changed
    bool track_hover = true;  // ask for TME_HOVER as well as TME_LEAVE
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

// WM_LBUTTONDOWN over `hit` in `frame`.
PressOutcome OnButtonDown(MouseState& state, const Frame& frame, std::optional<std::size_t> hit);

// WM_LBUTTONUP over `hit`: the item to activate, only when the release lands on the
// release item that was pressed. The caller releases the capture and redraws.
std::optional<std::size_t> OnButtonUp(MouseState& state, const Frame& frame, std::optional<std::size_t> hit);

// The hand cursor is shown over a hovered item that asks for it.
bool WantsHandCursor(const Frame* frame, const MouseState& state);

}  // namespace nmb
