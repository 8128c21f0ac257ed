/*
 * Turns the hit items of a frame into controls and moves the keyboard focus among them. Controls
 * merges and names the items, FocusOrder sorts the available ones, and SettleFocus and MoveFocus
 * pick a target from that order. Results travel as indices, so a frame, its control list and the
 * order built from it must be used together: parts index frame.hits, and the order indexes the
 * control list. FocusState holds a target instead of an index, so the focus is looked up afresh in
 * each new list.
 */
#include "ui/focus.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nmb {

namespace {

// Any UiEventKind target counts as a control; of the window targets only MinimizeWindow does.
bool IsControlTarget(const HitTarget& target) {
    const auto* window = std::get_if<WindowTarget>(&target);
    return !window || *window == WindowTarget::MinimizeWindow;
}

float Right(const Rect& r) { return r.x + r.width; }
float Bottom(const Rect& r) { return r.y + r.height; }
float CentreX(const Rect& r) { return r.x + r.width * 0.5f; }
float CentreY(const Rect& r) { return r.y + r.height * 0.5f; }

Rect Union(const Rect& a, const Rect& b) {
    const float left = std::min(a.x, b.x);
    const float top = std::min(a.y, b.y);
    return Rect{left, top, std::max(Right(a), Right(b)) - left, std::max(Bottom(a), Bottom(b)) - top};
}

// Strict on both sides, so spans that merely touch, such as 0 to 10 and 10 to 20, do not overlap.
bool Overlaps(float top_a, float bottom_a, float top_b, float bottom_b) { return top_a < bottom_b && top_b < bottom_a; }

// Tops this close make one row whatever the heights: a two-line title and the
// close cross beside its first line.
constexpr float kSameTop = 1;

// A text lies on a rectangle when its centre does: labels may run a little past
// the button they are centred on.
bool LiesOn(const Rect& text, const Rect& on) { return Contains(on, CentreX(text), CentreY(text)); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string Trimmed(std::string text) {
    while (!text.empty() && IsBlank(text.back())) text.pop_back();
    // Counted after the tail is cut: text made only of blanks is already empty here, and the
    // result is an empty string.
    std::size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin])) ++begin;
    return text.substr(begin);
}

// Which Text commands are never read: the lines of a tooltip's box.
std::vector<bool> Unread(const Frame& frame) {
    std::vector<bool> unread(frame.commands.size(), false);
    for (const TextGroup& group : frame.text_groups) {
        if (group.read) continue;
        // The second bound keeps a group that reaches past the command list from writing beyond
        // the vector.
        for (std::size_t i = group.first; i < group.first + group.count && i < unread.size(); ++i) unread[i] = true;
    }
    return unread;
}

std::string FallbackName(const HitTarget& target, const ControlNames& names) {
    if (const auto* window = std::get_if<WindowTarget>(&target)) {
        return *window == WindowTarget::MinimizeWindow ? names.minimize : std::string();
    }
    // This get cannot throw, because HitTarget has two alternatives and the other one has returned
    // above.
    const UiEventKind kind = std::get<UiEventKind>(target);
    return kind == UiEventKind::CloseWindow || kind == UiEventKind::CloseDialog ? names.close : std::string();
}

}  // namespace

std::string JoinLines(std::span<const std::string> lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line before decides the break: "a " then "b" gives "a b", while "a" then "b" stay on
        // two lines. An empty line has no last character to test, so it counts as not running on
        // and keeps its line feed.
        const bool runs_on = i > 0 && !lines[i - 1].empty() && (lines[i - 1].back() == ' ' || lines[i - 1].back() == '\t');
        if (i > 0 && !runs_on) out.push_back('\n');
        out += lines[i];
    }
    return Trimmed(std::move(out));
}

std::vector<Control> Controls(const Frame& frame, const ControlNames& names) {
    std::vector<Control> controls;
    for (std::size_t i = 0; i < frame.hits.size(); ++i) {
        const HitItem& hit = frame.hits[i];
        if (!IsControlTarget(hit.target)) continue;
        // Items with an equal target fold into the control made for the first of them. This keeps
        // targets unique in the list, which finding the focus by target relies on.
        auto same = std::find_if(controls.begin(), controls.end(), [&](const Control& c) { return c.target == hit.target; });
        if (same == controls.end()) {
            Control control;
            control.target = hit.target;
            control.parts = {i};
            control.rect = hit.rect;
            control.kind = hit.kind;
            control.primary = hit.primary;
            control.available = hit.available;
            controls.push_back(std::move(control));
            continue;
        }
        same->parts.push_back(i);
        same->primary = same->primary || hit.primary;
        // One unavailable part makes the whole control unavailable, whereas a single primary or
        // link part is enough to mark all of it.
        same->available = same->available && hit.available;
        if (hit.kind == ControlKind::Link) same->kind = ControlKind::Link;
        const Rect& first = frame.hits[same->parts.front()].rect;
        // Compared with the first part, not with the united rectangle, so a part on a lower row
        // does not stretch it: after a first part from 100 to 120, one from 120 to 140 is left
        // out. It still stays in the parts and can give the control its name.
        if (Overlaps(first.y, Bottom(first), hit.rect.y, Bottom(hit.rect))) same->rect = Union(same->rect, hit.rect);
    }

    const std::vector<bool> unread = Unread(frame);
    for (Control& control : controls) {
        std::vector<std::string> pieces;
        for (std::size_t c = 0; c < frame.commands.size(); ++c) {
            const auto* text = std::get_if<draw::Text>(&frame.commands[c]);
            if (!text || unread[c]) continue;
            // Tested part by part, because the united rectangle may cover gaps between parts and
            // leaves out those on other rows.
            const bool on = std::any_of(control.parts.begin(), control.parts.end(),
                                        [&](std::size_t part) { return LiesOn(text->rect, frame.hits[part].rect); });
            if (on) pieces.push_back(text->text);
        }
        // A label and the note under it are one name: "Enable ... (Recommended)".
        std::string name;
        for (const std::string& piece : pieces) {
            // Pieces join in drawing order with one blank between them, unless the name so far
            // already ends in a blank.
            if (!name.empty() && !IsBlank(name.back())) name.push_back(' ');
            name += piece;
        }
        name = Trimmed(std::move(name));
        control.name = name.empty() ? FallbackName(control.target, names) : std::move(name);
    }
    return controls;
}

std::vector<bool> TextsOnControls(const Frame& frame, std::span<const Control> controls) {
    // Indexed like frame.commands, so commands other than Text have an entry too, which stays
    // false.
    std::vector<bool> on(frame.commands.size(), false);
    for (std::size_t c = 0; c < frame.commands.size(); ++c) {
        const auto* text = std::get_if<draw::Text>(&frame.commands[c]);
        if (!text) continue;
        for (const Control& control : controls) {
            for (std::size_t part : control.parts) on[c] = on[c] || LiesOn(text->rect, frame.hits[part].rect);
        }
    }
    return on;
}

std::vector<std::size_t> ReadingOrder(std::span<const Rect> rects, bool right_to_left) {
    std::vector<std::size_t> by_height(rects.size());
    std::iota(by_height.begin(), by_height.end(), 0);
    // A stable sort, so rectangles with equal centres keep the order they came in.
    std::stable_sort(by_height.begin(), by_height.end(),
                     [&](std::size_t a, std::size_t b) { return CentreY(rects[a]) < CentreY(rects[b]); });
    std::vector<std::size_t> order;
    order.reserve(rects.size());
    std::size_t row_begin = 0;
    while (row_begin < by_height.size()) {
        const Rect& head = rects[by_height[row_begin]];
        // A row holds at least its head, so the outer loop moves on with each pass.
        std::size_t row_end = row_begin + 1;
        while (row_end < by_height.size()) {
            const Rect& next = rects[by_height[row_end]];
            const float centre = CentreY(next);
            // Measured against the head alone, so a row cannot creep downwards as it grows. With a
            // head from 100 to 140, a centre at 139 joins; one at 140 starts a new row unless its
            // top is within 1 of 100.
            const bool within = head.y <= centre && centre < Bottom(head);
            if (!within && std::abs(next.y - head.y) > kSameTop) break;
            ++row_end;
        }
        std::vector<std::size_t> row(by_height.begin() + static_cast<std::ptrdiff_t>(row_begin),
                                     by_height.begin() + static_cast<std::ptrdiff_t>(row_end));
        std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
            // Right edges count here, not left ones reversed: a rectangle from 10 to 110 comes
            // before one from 50 to 70 in both directions.
            if (right_to_left) return Right(rects[a]) > Right(rects[b]);
            return rects[a].x < rects[b].x;
        });
        order.insert(order.end(), row.begin(), row.end());
        row_begin = row_end;
    }
    return order;
}

std::vector<std::size_t> FocusOrder(std::span<const Control> controls, bool right_to_left) {
    std::vector<Rect> rects;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (!controls[i].available) continue;
        rects.push_back(controls[i].rect);
        index.push_back(i);
    }
    std::vector<std::size_t> order;
    // ReadingOrder numbers only the rectangles it was given, so index maps back to the full list:
    // with controls 0 and 2 available, position 1 stands for control 2.
    for (std::size_t i : ReadingOrder(rects, right_to_left)) order.push_back(index[i]);
    return order;
}

std::optional<std::size_t> FocusedControl(const FocusState& focus, std::span<const Control> controls) {
    if (!focus.target) return std::nullopt;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].target == *focus.target && controls[i].available) return i;
    }
    return std::nullopt;
}

bool SettleFocus(FocusState& focus, std::span<const Control> controls, std::span<const std::size_t> order,
                 bool new_screen) {
    const std::optional<HitTarget> before = focus.target;
    if (new_screen || !FocusedControl(focus, controls)) {
        focus.target.reset();
        // The search follows the focus order, so the first primary control in reading order wins
        // if there are several. An order from FocusOrder leaves out unavailable controls, so focus
        // does not land on one.
        for (std::size_t i : order) {
            if (controls[i].primary) {
                focus.target = controls[i].target;
                break;
            }
        }
        if (!focus.target && !order.empty()) focus.target = controls[order.front()].target;
    }
    // Targets are compared, so a new screen that settles on the same target reports no change.
    return focus.target != before;
}

bool MoveFocus(FocusState& focus, std::span<const Control> controls, std::span<const std::size_t> order,
               bool forward) {
    // Set before the early return and whatever the result, so the ring can turn on although the
    // function gives false, for example when the only control already has the focus.
    focus.ring = true;
    if (order.empty()) return false;
    const std::optional<std::size_t> current = FocusedControl(focus, controls);
    auto at = current ? std::find(order.begin(), order.end(), *current) : order.end();
    std::size_t next = 0;
    if (at == order.end()) {
        next = forward ? 0 : order.size() - 1;
    } else {
        const std::size_t position = static_cast<std::size_t>(at - order.begin());
        // Adding the size first keeps the unsigned value from dropping below zero: with 3
        // controls, going back from position 0 gives (0 + 3 - 1) % 3 = 2.
        next = forward ? (position + 1) % order.size() : (position + order.size() - 1) % order.size();
    }
    const HitTarget target = controls[order[next]].target;
    const bool moved = focus.target != target;
    focus.target = target;
    return moved;
}

KeyCommand CommandForKey(Key key, bool shift, bool repeat) {
    switch (key) {
        case Key::Tab: return shift ? KeyCommand::Previous : KeyCommand::Next;
        case Key::Enter:
        case Key::Space: return repeat ? KeyCommand::None : KeyCommand::Activate;
        case Key::Escape: return repeat ? KeyCommand::None : KeyCommand::Close;
        case Key::Other: return KeyCommand::None;
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return KeyCommand::None;
}

std::optional<std::size_t> CloseControl(std::span<const Control> controls) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto* kind = std::get_if<UiEventKind>(&controls[i].target);
        if (kind && (*kind == UiEventKind::CloseWindow || *kind == UiEventKind::CloseDialog) && controls[i].available) {
            return i;
        }
    }
    return std::nullopt;
}

void DrawFocusRing(Frame& frame, const Rect& control) {
    constexpr float kGap = 2;
    constexpr float kWidth = 2;
    // The outline's outer edge lies gap plus width, 4 pixels, beyond the control: one at x 10 and
    // 100 wide gets a border from x 6 that is 108 wide.
    const float out = kGap + kWidth;
    // Appended at the end, so the ring is drawn over the commands already in the frame.
    frame.commands.push_back(draw::Border{
        Rect{control.x - out, control.y - out, control.width + 2 * out, control.height + 2 * out}, 0xFFFFFFFF, kWidth});
}

}  // namespace nmb
