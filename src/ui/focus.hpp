// The controls of a window's frame and the keyboard focus among them. A control is
// what a person sees as one button or link: the hit items that share a target (a
// picture and its label) taken together, named by the texts drawn on them. Focus
// order, the keys and the focus ring all read the controls of the frame that was
// painted last, so they never drift from what is drawn and hit-tested.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/frame.hpp"

namespace nmb {

// Names of controls that show only a picture.
struct ControlNames {
    std::string close;     // the window's close button and a dialog's cross
    std::string minimize;  // the window's minimize button
};

struct Control {
    HitTarget target;
    std::vector<std::size_t> parts;  // its hit items, in registration order
    Rect rect;                       // its parts on the first part's row, united
    ControlKind kind = ControlKind::Button;
    bool primary = false;
    bool available = true;
    std::string name;
    bool operator==(const Control&) const = default;
};

// The frame's controls in registration order of their first parts. Inert items and
// the tooltips' drag items are not controls.
std::vector<Control> Controls(const Frame& frame, const ControlNames& names);

// Indices of the Text commands that lie on a control (its label); they are read as
// the control's name, not as text of their own.
std::vector<bool> TextsOnControls(const Frame& frame, std::span<const Control> controls);

// A text's lines joined again: a line that ends in a blank runs on into the next,
// any other line is followed by a line feed.
std::string JoinLines(std::span<const std::string> lines);

// Reading order of rectangles: rows from the top (a rectangle joins a row when its
// centre lies within the height of the row's first one, or both tops are level),
// and within a row from the left, or from the right in a right-to-left language.
std::vector<std::size_t> ReadingOrder(std::span<const Rect> rects, bool right_to_left);

// The available controls in reading order: where Tab goes.
std::vector<std::size_t> FocusOrder(std::span<const Control> controls, bool right_to_left);

// One window's keyboard focus. The control is known by its target, which is unique
// among a frame's controls, so it survives repaints of the same screen.
struct FocusState {
    std::optional<HitTarget> target;
    bool ring = false;  // the keyboard was used in this window: the focus is drawn
    std::optional<HitTarget> announced;  // the focus screen readers were last told of
    bool shown = false;                  // the window's first frame was published
    bool operator==(const FocusState&) const = default;
};

// The focused control of these controls, if it is still there and available.
std::optional<std::size_t> FocusedControl(const FocusState& focus, std::span<const Control> controls);

// After a new frame: on a new screen, or when the focused control is gone, focus goes
// to the primary control, else to the first in focus order (none without controls).
// True when the focused target changed.
bool SettleFocus(FocusState& focus, std::span<const Control> controls, std::span<const std::size_t> order,
                 bool new_screen);

// Tab (forward) and Shift+Tab, wrapping around; without a focus Tab starts at the
// first control and Shift+Tab at the last. Shows the ring. True when it moved.
bool MoveFocus(FocusState& focus, std::span<const Control> controls, std::span<const std::size_t> order,
               bool forward);

enum class Key : std::uint8_t { Tab, Enter, Space, Escape, Other };

enum class KeyCommand : std::uint8_t {
    None,
    Next,      // Tab
    Previous,  // Shift+Tab
    Activate,  // Enter, Space: what a click on the focused control does
    Close,     // Escape: what the close cross does
};

// A held key repeats Tab but activates or closes only once.
KeyCommand CommandForKey(Key key, bool shift, bool repeat);

// The control Escape acts through: the window's close button or the dialog's cross.
std::optional<std::size_t> CloseControl(std::span<const Control> controls);

// The focus ring around a control: a 2-pixel white outline 2 pixels outside it, so
// that it stands against the dark panels and the hero picture alike.
void DrawFocusRing(Frame& frame, const Rect& control);

}  // namespace nmb
