/*
 * Turns widget calls into draw commands and hit items appended to one Frame, whose command order
 * is the paint order. A clickable widget registers its hit item first, because the index it gets
 * back is what the mouse state is asked for when choosing the hover or press look. Tooltips are
 * held back as pending entries, so FlushTooltips has to run after the screen's other widgets: it
 * places the boxes around the hit items registered by then.
 */
#include "ui/widgets.hpp"

#include <algorithm>

namespace nmb {

namespace {

// Works byte by byte, which is sound for UTF-8 because a tab byte never occurs inside a longer
// character. A tab gives four blanks whatever its column: "a\tb" grows from 3 bytes to 6, past the
// reserved size.
std::string WithoutTabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t') {
            out.append("    ");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::size_t FrameBuilder::AddHit(HitTarget target, Rect rect, bool hand, bool on_release, ControlKind kind,
                                 bool primary) {
    HitItem item;
    item.target = target;
    item.rect = rect;
    item.hand = hand;
    item.on_release = on_release;
    item.kind = kind;
    item.primary = primary;
    frame_.hits.push_back(std::move(item));
    return frame_.hits.size() - 1;
}

void FrameBuilder::Fill(Rect rect, Colour colour) { frame_.commands.push_back(draw::FillRect{rect, colour}); }

void FrameBuilder::Outline(Rect rect, Colour colour, float width) {
    frame_.commands.push_back(draw::Border{rect, colour, width});
}

// The command keeps the asset's address, so the asset must outlive the frame.
void FrameBuilder::Picture(const ImageAsset& asset, Rect dest, std::optional<Rect> source) {
    frame_.commands.push_back(draw::Image{&asset, dest, source});
}

void FrameBuilder::ShadowOf(Rect rect, float angle, float distance, float blur, Colour colour, float opacity) {
    frame_.commands.push_back(draw::Shadow{rect, angle, distance, blur, colour, opacity});
}

void FrameBuilder::FadeOver(Rect rect, Colour colour, float keep) {
    frame_.commands.push_back(draw::Fade{rect, colour, keep});
}

void FrameBuilder::Label(std::string_view text, Rect rect, float size, std::uint16_t weight, Colour colour,
                         float opacity, std::optional<Rect> clip, bool underline, draw::Align align) {
    draw::Text command;
    command.text = WithoutTabs(text);
    command.rect = rect;
    command.size = size;
    command.weight = weight;
    command.clip = clip;
    command.colour = colour;
    command.opacity = opacity;
    command.underline = underline;
    command.align = align;
    frame_.commands.push_back(std::move(command));
}

void FrameBuilder::Block(const std::vector<std::string>& lines, float x, float y, float width, float size,
                         std::uint16_t weight, Colour colour, float opacity, bool centred) {
    const float lh = LineHeight(size);
    // The group names its lines by first command index and count, so it is recorded before the
    // labels, and nothing else may be appended until one command per line has followed.
    frame_.text_groups.push_back(TextGroup{frame_.commands.size(), lines.size(), true});
    const draw::Align align = centred ? draw::Align::Centre : right_to_left_ ? draw::Align::Right : draw::Align::Left;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Label(lines[i], Rect{x, y + static_cast<float>(i) * lh, width, lh}, size, weight, colour, opacity,
              std::nullopt, false, align);
    }
}

void FrameBuilder::ImageButton(const images::Triplet& triplet, Rect rect, HitTarget target, bool on_release) {
    const std::size_t index = AddHit(target, rect, false, on_release);
    // Pressed is tested before hovered, since a button held down usually has the mouse over it too
    // and would otherwise keep its hover look.
    const ImageAsset* picture = Pressed(index) ? triplet.click : Hovered(index) ? triplet.hover : triplet.normal;
    Picture(*picture, rect);
}

void FrameBuilder::GlyphButton(glyphs::GlyphFn glyph, Rect rect, HitTarget target, bool on_release) {
    const std::size_t index = AddHit(target, rect, false, on_release);
    const glyphs::Look look = Pressed(index) ? glyphs::Look::Pressed
                              : Hovered(index) ? glyphs::Look::Hover
                                               : glyphs::Look::Normal;
    Shapes(glyph(rect, look));
}

void FrameBuilder::Shapes(const glyphs::Glyph& glyph) {
    for (const draw::Shape& shape : glyph) frame_.commands.push_back(shape);
}

void FrameBuilder::TextButton(std::string_view text, Rect rect, HitTarget target, bool primary) {
    const std::size_t index = AddHit(target, rect, false, false, ControlKind::Button, primary);
    Label(text, Rect{rect.x + 5, rect.y + 5, rect.width - 10, rect.height - 10}, 12, 400,
          Hovered(index) ? kBlue : kWhite);
}

// Leaves 21 on both sides of the label, with a floor of 120: a text 100 wide gives 142, one 50
// wide gives 120. The size and weight measured must stay those PrimaryButton draws with.
float PrimaryButtonWidth(std::string_view text, const MeasureTextFn& measure) {
    return std::max(measure(text, 20, 600) + 42, 120.0f);
}

void FrameBuilder::PrimaryButton(std::string_view text, HitTarget target) {
    const float width = PrimaryButtonWidth(text, measure_);
    // The right edge stays at 645 and longer labels grow to the left; a width of 142 starts at
    // 503.
    const Rect rect{645 - width, 373.7f, width, 50.6f};
    const std::size_t index = AddHit(target, rect, true, true, ControlKind::Button, true);
    Colour fill = kBlue;
    if (Pressed(index)) {
        fill = kBluePressed;
        // The shadow goes in before the fill below, which then covers the part under the button.
        ShadowOf(rect, 315, 1, 2, 0xFF000000, 0.3f);
    } else if (Hovered(index)) {
        fill = kBlueHover;
        ShadowOf(rect, 315, 2, 6, 0xFF000000, 0.3f);
    }
    Fill(rect, fill);
    Outline(rect, fill, 1);
    Label(text, Rect{rect.x + 21, rect.y + 11, rect.width - 42, rect.height - 24}, 20, 600, kWhite, 1,
          std::nullopt, false, draw::Align::Centre);
}

void FrameBuilder::Tooltip(std::string_view full_text, Rect rect, Colour colour) {
    // Registered as a drag area, so FlushTooltips does not count the text itself among the
    // controls a box must avoid.
    const std::size_t index = AddHit(WindowTarget::DragWindow, rect, false, false);
    frame_.hits[index].name = std::string(full_text);  // what the shortened text under it says
    if (Hovered(index) && mouse_.hover_lasted) {
        tooltips_.push_back(PendingTooltip{std::string(full_text), rect, colour});
    }
}

namespace {

// The comparisons are strict, so rectangles that merely share an edge do not overlap.
bool Overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

Rect PlaceTooltip(float width, float height, Rect anchor, const std::vector<Rect>& controls) {
    constexpr float kGap = 3;
    constexpr float kTop = 1, kBottom = 439;  // inside the window's edge
    // The 4 matches the text inset of the box, lining its text up with the anchor's. The right
    // edge is held at 659: an anchor at 600 with a box 100 wide gives 559, not 596. The left limit
    // of 1 wins if both cannot be met.
    const float x = std::max(1.0f, std::min(anchor.x - 4, 659 - width));
    auto free_at = [&](float y) {
        const Rect box{x, y, width, height};
        if (y < kTop || y + height > kBottom) return false;
        return std::none_of(controls.begin(), controls.end(), [&](const Rect& c) { return Overlaps(box, c); });
    };
    // For an anchor at y 400, 16 high, and a box 20 high, above is 377 and below is 419; the lower
    // box ends at 439, which is still allowed.
    const float above = anchor.y - kGap - height;
    const float below = anchor.y + anchor.height + kGap;
    if (free_at(above)) return Rect{x, above, width, height};
    if (free_at(below)) return Rect{x, below, width, height};
    for (float y = above - 1; y >= kTop; y -= 1) {
        if (free_at(y)) return Rect{x, y, width, height};
    }
    // The 2 is the text's top inset, so the text starts level with the anchor. The cap makes the
    // lowest possible box end at exactly 439, whatever its height.
    const float top = std::min(anchor.y, 437 - (height - 4)) - 2;
    return Rect{anchor.x - 4, top, width, height};
}

// Tooltip boxes go over everything the screen drew, so they are drawn last,
// where they hide none of the screen's controls; the window edge still goes over them.
void FrameBuilder::FlushTooltips() {
    // Equals LineHeight(12), the line height for the font size used here.
    constexpr float kLine = 15.96f;
    std::vector<Rect> controls;
    for (const HitItem& hit : frame_.hits) {
        const auto* window = std::get_if<WindowTarget>(&hit.target);
        if (!window || *window != WindowTarget::DragWindow) controls.push_back(hit.rect);
    }
    for (const PendingTooltip& tip : tooltips_) {
        // The wrap width fits the box to the window: for an anchor at 100, lines of up to 555 make
        // a box of 563, which starts at 96 and ends at 659.
        const std::vector<std::string> lines = WrapText(tip.text, 12, 400, 655 - tip.rect.x, true, measure_);
        const LineExtent extent = WidestLine(lines, 12, 400, measure_);
        const float n = static_cast<float>(extent.count);
        const Rect box = PlaceTooltip(extent.width + 8, n * kLine + 4, tip.rect, controls);
        ShadowOf(box, 270, 2, 6, 0xFF000000, 0.35f);
        Fill(box, kTooltipFill);
        Outline(box, kTooltipEdge, 1);
        frame_.text_groups.push_back(TextGroup{frame_.commands.size(), lines.size(), false});
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Label(lines[i], Rect{box.x + 4, box.y + 2 + static_cast<float>(i) * kLine, Measure(lines[i], 12, 400), kLine},
                  12, 400, tip.colour);
        }
    }
    // Emptied so that another flush does not draw the same boxes again.
    tooltips_.clear();
}

// Adds no draw command; a second call replaces the first bar.
void FrameBuilder::Progress(Rect track, std::string value) { frame_.progress = ProgressBar{track, std::move(value)}; }

}  // namespace nmb
