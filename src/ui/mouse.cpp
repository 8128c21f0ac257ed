#include "ui/mouse.hpp"

namespace nmb {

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
    const bool changed = state.hovering != hit.has_value() || (state.hovering && hit && state.hovered != *hit);
    if (changed) state.hover_lasted = false;
    MoveOutcome outcome;
    outcome.track_hover = !(state.tracking && state.x == x && state.y == y);
    state.hovering = hit.has_value();
    state.hovered = hit.value_or(0);
    state.tracking = true;
    state.x = x;
    state.y = y;
    outcome.redraw = !SameView(before, state.view());
    return outcome;
}

bool OnMouseHover(MouseState& state) {
    const bool before = state.hover_lasted;
    state.hover_lasted = state.hovering;
    return before != state.hover_lasted;
}

bool OnMouseLeave(MouseState& state) {
    const MouseView before = state.view();
    state.hovering = false;
    state.tracking = false;
    state.hover_lasted = false;
    return !SameView(before, state.view());
}

PressOutcome OnButtonDown(MouseState& state, const Frame& frame, std::optional<std::size_t> hit) {
    const MouseView before = state.view();
    state.hover_lasted = false;
    PressOutcome outcome;
    if (hit && *hit < frame.hits.size()) {
        if (!frame.hits[*hit].on_release) {
            outcome.activate = *hit;
        } else {
            outcome.capture = true;
            state.pressing = true;
            state.pressed = *hit;
        }
    }
    outcome.redraw = !SameView(before, state.view());
    return outcome;
}

std::optional<std::size_t> OnButtonUp(MouseState& state, const Frame& frame, std::optional<std::size_t> hit) {
    const bool was_pressing = state.pressing;
    const std::size_t pressed = state.pressed;
    state.pressing = false;
    state.pressed = 0;
    if (!was_pressing || !hit || *hit != pressed || *hit >= frame.hits.size()) return std::nullopt;
    if (!frame.hits[*hit].on_release) return std::nullopt;
    return hit;
}

bool WantsHandCursor(const Frame* frame, const MouseState& state) {
    return frame && state.hovering && state.hovered < frame->hits.size() && frame->hits[state.hovered].hand;
}

}  // namespace nmb
