// What a screen reader is told about a window: one object for the window and, as
// its children in reading order, every control, every text block and the progress
// bar, all taken from the frame that was painted and hit-tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/focus.hpp"
#include "ui/frame.hpp"

namespace nmb {

enum class AccessRole : std::uint8_t {
    Client,  // the main window
    Dialog,
    Alert,  // a stand-alone notice
    PushButton,
    Link,
    StaticText,
    ProgressBar,
};

struct AccessNode {
    AccessRole role = AccessRole::StaticText;
    std::string name;
    std::string value;  // the progress bar's percentage text
    Rect rect;          // logical pixels of the window
    std::optional<std::size_t> control;  // index among the frame's controls
    bool focusable = false;
    bool focused = false;
    bool unavailable = false;
    bool is_default = false;  // the primary button
    bool operator==(const AccessNode&) const = default;
};

struct AccessTree {
    AccessNode root;
    std::vector<AccessNode> children;  // child id i + 1 is children[i]
    bool operator==(const AccessTree&) const = default;
};

// What the window is: the main window, a dialog, or a notice shown on its own.
struct AccessWindow {
    AccessRole role = AccessRole::Client;
    std::string name;     // the window's title, a dialog's title text
    bool enabled = true;  // the main window takes no input while a dialog is open
    bool right_to_left = false;
};

AccessTree BuildAccessTree(const Frame& frame, std::span<const Control> controls,
                           std::optional<std::size_t> focused, const AccessWindow& window);

// The child of a tree that shows a control, as a child id (1-based); 0 when none.
long ChildIdOf(const AccessTree& tree, std::optional<std::size_t> control);

// The child id at a point (logical pixels of the window); 0 for the window itself.
long ChildAt(const AccessTree& tree, float x, float y);

// Value changes of the progress bar are announced at most once a second.
struct ValueWatch {
    std::string announced;
    std::optional<std::uint64_t> at;  // milliseconds of the last announcement
    bool operator==(const ValueWatch&) const = default;
};

inline constexpr std::uint64_t kValueEventSpacingMs = 1000;

// True (and remembered) when `value` differs from the last announced one and the
// last announcement is a second old or more.
bool ValueEventDue(ValueWatch& watch, const std::string& value, std::uint64_t now_ms);

}  // namespace nmb
