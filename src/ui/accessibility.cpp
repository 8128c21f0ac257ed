/*
 * Turns a painted frame and its controls into the tree a screen reader walks. Controls,
 * free-standing text blocks and the progress bar are first gathered as one flat list of nodes,
 * then sorted into reading order. A child id is the position in that sorted list plus one, with 0
 * for the window itself, so an id holds only for the tree it was taken from. The throttle for
 * value announcements stands apart and keeps its state in the caller's ValueWatch.
 */
#include "ui/accessibility.hpp"

#include <algorithm>
#include <cmath>

namespace nmb {

namespace {

Rect Union(const Rect& a, const Rect& b) {
    const float left = std::min(a.x, b.x);
    const float top = std::min(a.y, b.y);
    return Rect{left, top, std::max(a.x + a.width, b.x + b.width) - left,
                std::max(a.y + a.height, b.y + b.height) - top};
}

// The text blocks that are read on their own: every Text command that is not on a
// control and not in a tooltip's box, the lines of one block together.
std::vector<AccessNode> TextBlocks(const Frame& frame, std::span<const Control> controls) {
    const std::vector<bool> on_control = TextsOnControls(frame, controls);
    std::vector<std::optional<std::size_t>> group_of(frame.commands.size());
    for (std::size_t g = 0; g < frame.text_groups.size(); ++g) {
        const TextGroup& group = frame.text_groups[g];
        // The second bound keeps a group that reaches past the last command from writing outside
        // group_of.
        for (std::size_t i = group.first; i < group.first + group.count && i < group_of.size(); ++i) group_of[i] = g;
    }
    std::vector<AccessNode> blocks;
    std::vector<std::vector<std::string>> lines;
    std::optional<std::size_t> open_group;
    const draw::Text* previous = nullptr;  // the command just before, when it began or continued a block
    for (std::size_t c = 0; c < frame.commands.size(); ++c) {
        const auto* text = std::get_if<draw::Text>(&frame.commands[c]);
        // Anything drawn between two ungrouped texts ends their run, but open_group stays set, so
        // a group's lines still join across a picture or a control's label.
        if (!text || on_control[c]) {
            previous = nullptr;
            continue;
        }
        const std::optional<std::size_t> group = group_of[c];
        if (group && !frame.text_groups[*group].read) continue;
        // The lines of one block, or a run of text that goes on in the next line
        // (the terms before their link are drawn piece by piece).
        const bool goes_on = !group && previous && !open_group && previous->size == text->size &&
                             previous->weight == text->weight && previous->colour == text->colour &&
                             std::abs(previous->rect.y + previous->rect.height - text->rect.y) < 0.5f;
        // Both ways in imply that a block exists: open_group and previous are set only once a text
        // has begun or joined one. Ungrouped example: a text at y 100, 20 high, is continued by
        // one at y 120 in the same style.
        if ((group && open_group == group) || goes_on) {
            blocks.back().rect = Union(blocks.back().rect, text->rect);
            lines.back().push_back(text->text);
        } else {
            open_group = group;
            AccessNode block;
            block.role = AccessRole::StaticText;
            block.rect = text->rect;
            blocks.push_back(std::move(block));
            lines.push_back({text->text});
        }
        previous = text;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].name = JoinLines(lines[i]);
    // A shortened text under a tooltip reads out in full.
    for (AccessNode& block : blocks) {
        // The block's centre decides, and with several matching hits the last one gives the name.
        for (const HitItem& hit : frame.hits) {
            const bool under = Contains(hit.rect, block.rect.x + block.rect.width * 0.5f, block.rect.y + block.rect.height * 0.5f);
            if (under && !hit.name.empty() && std::holds_alternative<WindowTarget>(hit.target) &&
                std::get<WindowTarget>(hit.target) == WindowTarget::DragWindow) {
                block.name = hit.name;
            }
        }
    }
    std::erase_if(blocks, [](const AccessNode& block) { return block.name.empty(); });
    return blocks;
}

}  // namespace

AccessTree BuildAccessTree(const Frame& frame, std::span<const Control> controls,
                           std::optional<std::size_t> focused, const AccessWindow& window) {
    AccessTree tree;
    tree.root.role = window.role;
    tree.root.name = window.name;
    tree.root.rect = Rect{0, 0, frame.width, frame.height};
    tree.root.unavailable = !window.enabled;

    std::vector<AccessNode> nodes;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& control = controls[i];
        AccessNode node;
        node.role = control.kind == ControlKind::Link ? AccessRole::Link : AccessRole::PushButton;
        node.name = control.name;
        node.rect = control.rect;
        node.control = i;
        node.unavailable = !control.available || !window.enabled;
        node.focusable = !node.unavailable;
        // An empty focused matches no index, and a disabled window shows no focus because none of
        // its controls is focusable.
        node.focused = node.focusable && focused == i;
        node.is_default = control.primary;
        nodes.push_back(std::move(node));
    }
    for (AccessNode& block : TextBlocks(frame, controls)) nodes.push_back(std::move(block));
    if (frame.progress) {
        AccessNode bar;
        bar.role = AccessRole::ProgressBar;
        bar.name = frame.progress->value;
        bar.value = frame.progress->value;
        bar.rect = frame.progress->track;
        nodes.push_back(std::move(bar));
    }

    std::vector<Rect> rects;
    for (const AccessNode& node : nodes) rects.push_back(node.rect);
    // This order fixes the child ids; node.control still holds the index into controls, whatever
    // the position here.
    for (std::size_t i : ReadingOrder(rects, window.right_to_left)) tree.children.push_back(nodes[i]);
    return tree;
}

long ChildIdOf(const AccessTree& tree, std::optional<std::size_t> control) {
    // Without this test an empty control would equal the empty control of the first text block and
    // return its id.
    if (!control) return 0;
    for (std::size_t i = 0; i < tree.children.size(); ++i) {
        if (tree.children[i].control == control) return static_cast<long>(i + 1);
    }
    return 0;
}

long ChildAt(const AccessTree& tree, float x, float y) {
    // Controls first: a label's text lies inside its button.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < tree.children.size(); ++i) {
            const AccessNode& node = tree.children[i];
            // Pass 0 looks at controls alone, pass 1 at the rest; within a pass the first match in
            // reading order wins.
            if ((pass == 0) == node.control.has_value() && Contains(node.rect, x, y)) return static_cast<long>(i + 1);
        }
    }
    return 0;
}

bool ValueEventDue(ValueWatch& watch, const std::string& value, std::uint64_t now_ms) {
    if (value == watch.announced) return false;
    // A refused value is not remembered, so the caller must ask again for it to be announced.
    // After "10%" at 5000 ms, "11%" is refused at 5400 and passes at 6000. The times must not run
    // backwards, since the difference is unsigned.
    if (watch.at && now_ms - *watch.at < kValueEventSpacingMs) return false;
    watch.announced = value;
    watch.at = now_ms;
    return true;
}

}  // namespace nmb
