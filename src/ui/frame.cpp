/*
 * Decides what lies under a point of a frame: a clickable item, a place that drags the window, or
 * neither.
 */
#include "ui/frame.hpp"

namespace nmb {

std::optional<std::size_t> HitTest(const Frame& frame, float x, float y) {
    for (std::size_t i = 0; i < frame.hits.size(); ++i) {
        if (frame.hits[i].available && Contains(frame.hits[i].rect, x, y)) return i;
    }
    return std::nullopt;
}

bool IsDragPoint(const Frame& frame, float x, float y) {
    bool in_drag = false;
    for (const Rect& r : frame.drag_areas) in_drag = in_drag || Contains(r, x, y);
    if (!in_drag) return false;
    for (const Rect& r : frame.no_drag_areas) {
        if (Contains(r, x, y)) return false;
    }
    // An unavailable item does not stop a drag, since HitTest skips it.
    return !HitTest(frame, x, y).has_value();
}

}  // namespace nmb
