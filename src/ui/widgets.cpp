#include "ui/widgets.hpp"

#include <algorithm>

namespace nmb {

namespace {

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
    frame_.text_groups.push_back(TextGroup{frame_.commands.size(), lines.size(), true});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Label(lines[i], Rect{x, y + static_cast<float>(i) * lh, width, lh}, size, weight, colour, opacity,
              std::nullopt, false, centred ? draw::Align::Centre : draw::Align::Left);
    }
}

void FrameBuilder::ImageButton(const images::Triplet& triplet, Rect rect, HitTarget target, bool on_release) {
    const std::size_t index = AddHit(target, rect, false, on_release);
    const ImageAsset* picture = Pressed(index) ? triplet.click : Hovered(index) ? triplet.hover : triplet.normal;
    Picture(*picture, rect);
}

void FrameBuilder::TextButton(std::string_view text, Rect rect, HitTarget target, bool primary) {
    const std::size_t index = AddHit(target, rect, false, false, ControlKind::Button, primary);
    Label(text, Rect{rect.x + 5, rect.y + 5, rect.width - 10, rect.height - 10}, 12, 400,
          Hovered(index) ? kBlue : kWhite);
}

float PrimaryButtonWidth(std::string_view text, const MeasureTextFn& measure) {
    return std::max(measure(text, 20, 600) + 42, 120.0f);
}

void FrameBuilder::PrimaryButton(std::string_view text, HitTarget target) {
    const float width = PrimaryButtonWidth(text, measure_);
    const Rect rect{645 - width, 373.7f, width, 50.6f};
    const std::size_t index = AddHit(target, rect, true, true, ControlKind::Button, true);
    Colour fill = kBlue;
    if (Pressed(index)) {
        fill = kBluePressed;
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
    const std::size_t index = AddHit(WindowTarget::DragWindow, rect, false, false);
    frame_.hits[index].name = std::string(full_text);  // what the shortened text under it says
    if (Hovered(index) && mouse_.hover_lasted) {
        tooltips_.push_back(PendingTooltip{std::string(full_text), rect, colour});
    }
}

// Tooltip boxes go over everything the screen drew after their hit item, so they
// are drawn last; the window edge still goes over them.
void FrameBuilder::FlushTooltips() {
    constexpr float kLine = 15.96f;
    for (const PendingTooltip& tip : tooltips_) {
        const float x = tip.rect.x;
        const std::vector<std::string> lines = WrapText(tip.text, 12, 400, 655 - x, true, measure_);
        const LineExtent extent = WidestLine(lines, 12, 400, measure_);
        const float n = static_cast<float>(extent.count);
        const float top = std::min(tip.rect.y, 437 - n * kLine);
        const Rect box{x - 4, top - 2, extent.width + 8, n * kLine + 4};
        Fill(box, kPanel);
        Outline(box, kEdge, 1);
        frame_.text_groups.push_back(TextGroup{frame_.commands.size(), lines.size(), false});
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Label(lines[i], Rect{x, top + static_cast<float>(i) * kLine, Measure(lines[i], 12, 400), kLine}, 12,
                  400, tip.colour);
        }
    }
    tooltips_.clear();
}

void FrameBuilder::Progress(Rect track, std::string value) { frame_.progress = ProgressBar{track, std::move(value)}; }

}  // namespace nmb
