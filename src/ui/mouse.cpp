/*
 * Applies mouse messages and frame changes to one MouseState and reports what the window has to do
 * next. Items are known by their index into the hits of the frame in use, so AdoptFrame has to run
 * whenever a new frame replaces the old one, or the stored indexes would point at other items. A
 * press on a release item is remembered by OnButtonDown and resolved by OnButtonUp, or dropped by
 * OnCaptureLost. Most transitions compare the view before and after to decide on a redraw.
 */
#include "ui/mouse.hpp"

namespace nmb {

// The stored indexes are 0 when nothing is hovered or pressed, and 0 is also a real item, so they
// are passed on only when their flags are set.
MouseView MouseState::view() const {
    MouseView view;
    if (hovering) view.hovered = hovered;
    if (pressing) view.pressed = pressed;
    view.hover_lasted = hover_lasted;
    return view;
}

namespace {

bool SameView(const MouseView& a, const MouseView& b) {
    return a.hovered == b.hovered && a.pressed == b.pressed && a.hover_lasted == b.hover_lasted;
}

}  // namespace

MoveOutcome OnMouseMove(MouseState& state, std::optional<std::size_t> hit, int x, int y) {
    const MouseView before = state.view();
    // Entering an item, leaving one and going straight from one to another all count as a change
    // and start the hover wait anew.
    const bool changed = state.hovering != hit.has_value() || (state.hovering && hit && state.hovered != *hit);
    if (changed) state.hover_lasted = false;
    MoveOutcome outcome;
    // A hover that a press cancelled is asked for once more over the same item.
    outcome.arm = !state.tracking || changed || (hit && !state.hover_armed && !state.hover_lasted);
    if (outcome.arm) state.hover_armed = true;
    state.hovering = hit.has_value();
    state.hovered = hit.value_or(0);
    state.tracking = true;
    state.x = x;
    state.y = y;
    outcome.redraw = !SameView(before, state.view());
    return outcome;
}

bool OnMouseHover(MouseState& state) {
    state.hover_armed = false;  // a hover request reports once
    const bool before = state.hover_lasted;
    // A hover report that arrives with no item under the pointer leaves this false, so
    // `hover_lasted` implies `hovering`.
    state.hover_lasted = state.hovering;
    return before != state.hover_lasted;
}

bool OnMouseLeave(MouseState& state) {
    const MouseView before = state.view();
    state.hovering = false;
    state.tracking = false;
    state.hover_lasted = false;
    state.hover_armed = false;
    return !SameView(before, state.view());
}

PressOutcome OnButtonDown(MouseState& state, const Frame& frame, std::optional<std::size_t> hit,
                          std::uint64_t now_ms, std::uint64_t double_click_ms) {
    const MouseView before = state.view();
    state.hover_lasted = false;
    state.hover_armed = false;  // the caller cancels the hover request
    PressOutcome outcome;
    if (hit && *hit < frame.hits.size()) {
        const HitItem& item = frame.hits[*hit];
        // The subtraction is unsigned, so `now_ms` must come from the same clock as AdoptFrame's
        // and not lie before the change. With a limit of 500, a change at 1000 guards a press at
        // 1300 but not one at 1500.
        const bool just_changed = state.screen_changed_at && now_ms - *state.screen_changed_at < double_click_ms;
        // With no remembered target the comparison is unequal for every item, so a change made
        // while nothing was hovered blocks all presses until the time is over.
        if (just_changed && state.before_change != item.target) {
            // The second click of a double-click on what the screen was before.
        } else if (!item.on_release) {
            outcome.activate = *hit;
        } else {
            outcome.capture = true;
            state.pressing = true;
            state.pressed = *hit;
            // Ties the press to the current screen; OnButtonUp refuses it once AdoptFrame has
            // moved the generation on.
            state.pressed_generation = state.generation;
        }
    }
    outcome.redraw = !SameView(before, state.view());
    return outcome;
}

std::optional<std::size_t> OnButtonUp(MouseState& state, const Frame& frame, std::optional<std::size_t> hit,
                                      bool had_capture) {
    // The press is cleared before the checks, so it ends whether or not the release activates
    // something, and a later capture loss finds nothing left to undo.
    const bool was_pressing = state.pressing;
    const std::size_t pressed = state.pressed;
    state.pressing = false;
    state.pressed = 0;
    if (!was_pressing || !had_capture || state.pressed_generation != state.generation) return std::nullopt;
    if (!hit || *hit != pressed || *hit >= frame.hits.size()) return std::nullopt;
    if (!frame.hits[*hit].on_release) return std::nullopt;
    return hit;
}

bool OnCaptureLost(MouseState& state) {
    const MouseView before = state.view();
    state.pressing = false;
    state.pressed = 0;
    return !SameView(before, state.view());
}

AdoptOutcome AdoptFrame(MouseState& state, const Frame* old, std::uint32_t screen, std::optional<std::size_t> hit,
                        std::uint64_t now_ms) {
    const MouseView before = state.view();
    AdoptOutcome outcome;
    if (state.screen != screen) {
        outcome.new_screen = true;
        // The very first frame replaces no screen, so it starts no double-click guard.
        if (state.screen) {
            state.screen_changed_at = now_ms;
            state.before_change.reset();
            // `hovered` still indexes the old frame here; it is overwritten with the new hit
            // further down, so the target has to be saved first.
            if (old && state.hovering && state.hovered < old->hits.size()) {
                state.before_change = old->hits[state.hovered].target;
            }
        }
        state.screen = screen;
        ++state.generation;
        state.pressing = false;
        state.pressed = 0;
    }
    if (state.tracking) {
        // On a new screen the same index can mean a different item, so a hit there restarts the
        // hover wait even when the number is unchanged.
        const bool changed = state.hovering != hit.has_value() || (state.hovering && hit && state.hovered != *hit) ||
                             (outcome.new_screen && hit);
        if (changed) {
            state.hover_lasted = false;
            state.hover_armed = true;
            outcome.arm = true;
        }
        state.hovering = hit.has_value();
        state.hovered = hit.value_or(0);
    }
    outcome.redraw = !SameView(before, state.view());
    return outcome;
}

bool WantsHandCursor(const Frame* frame, const MouseState& state) {
    return WantsHandCursorAt(frame, state.hovering ? std::optional<std::size_t>(state.hovered) : std::nullopt);
}

bool WantsHandCursorAt(const Frame* frame, std::optional<std::size_t> hit) {
    return frame && hit && *hit < frame->hits.size() && frame->hits[*hit].hand;
}

}  // namespace nmb
