#include "gallery/checks.hpp"

#include <algorithm>
#include <cstdio>

#include "base/format.hpp"

namespace nmb::gallery {

namespace {

constexpr float kTolerance = 0.5f;

float Right(const Rect& r) { return r.x + r.width; }
float Bottom(const Rect& r) { return r.y + r.height; }

// How far `inner` reaches out of `outer` on its worst side (0 when inside).
float Overhang(const Rect& inner, const Rect& outer) {
    return std::max({outer.x - inner.x, Right(inner) - Right(outer), outer.y - inner.y, Bottom(inner) - Bottom(outer),
                     0.0f});
}

std::string Hex(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

struct PlacedText {
    const draw::Text* command;
    Rect extent;
    float width;
};

}  // namespace

Rect DrawnExtent(const draw::Text& text, float measured_width) {
    Rect extent{text.rect.x, text.rect.y, measured_width, text.rect.height};
    if (text.align == draw::Align::Centre) extent.x = text.rect.x + (text.rect.width - measured_width) * 0.5f;
    if (text.clip) {
        const float left = std::max(extent.x, text.clip->x);
        const float right = std::min(Right(extent), Right(*text.clip));
        const float top = std::max(extent.y, text.clip->y);
        const float bottom = std::min(Bottom(extent), Bottom(*text.clip));
        extent = Rect{left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)};
    }
    return extent;
}

std::vector<Finding> CheckFrame(const Frame& frame, const MeasureTextFn& measure,
                                const MissingGlyphsFn& missing_glyphs) {
    std::vector<Finding> findings;
    std::vector<PlacedText> texts;
    for (const DrawCommand& command : frame.commands) {
        if (const auto* text = std::get_if<draw::Text>(&command)) {
            const float width = measure(text->text, text->size, text->weight);
            texts.push_back(PlacedText{text, DrawnExtent(*text, width), width});
        }
    }

    // A dialog's texts belong on its panel; the main window's on its canvas.
    const bool dialog = frame.opaque.has_value();
    const Rect bounds = dialog ? *frame.opaque : Rect{0, 0, frame.width, frame.height};

    for (std::size_t i = 0; i < texts.size(); ++i) {
        const PlacedText& t = texts[i];
        const draw::Text& command = *t.command;
        if (command.text.empty()) continue;

        // Its own rectangle, or the clip where the layout relies on one.
        float wider = 0;
        if (command.clip) {
            const Rect unclipped{command.align == draw::Align::Centre
                                     ? command.rect.x + (command.rect.width - t.width) * 0.5f
                                     : command.rect.x,
                                 command.rect.y, t.width, command.rect.height};
            wider = std::max(command.clip->x - unclipped.x, Right(unclipped) - Right(*command.clip));
        } else {
            wider = t.width - command.rect.width;
        }
        if (wider > kTolerance) findings.push_back({FindingKind::WiderThanRect, i, 0, wider, command.text});

        const float out = Overhang(t.extent, bounds);
        if (out > kTolerance) {
            findings.push_back({dialog ? FindingKind::OutOfPanel : FindingKind::OutOfCanvas, i, 0, out, command.text});
        }

        // A label drawn on a clickable item stays on it.
        const float cx = command.rect.x + command.rect.width * 0.5f;
        const float cy = command.rect.y + command.rect.height * 0.5f;
        for (const HitItem& hit : frame.hits) {
            if (!Contains(hit.rect, cx, cy)) continue;
            const float beyond = Overhang(Rect{t.extent.x, hit.rect.y, t.extent.width, hit.rect.height}, hit.rect);
            if (beyond > kTolerance) findings.push_back({FindingKind::OutOfButton, i, 0, beyond, command.text});
            break;
        }

        if (missing_glyphs) {
            const std::u32string missing = missing_glyphs(command.text, command.size, command.weight);
            if (!missing.empty()) {
                std::string list;
                for (char32_t c : missing) list += (list.empty() ? "" : " ") + Hex(c);
                findings.push_back({FindingKind::MissingGlyph, i, 0, 0, list + " in " + command.text});
            }
        }
    }

    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const Rect& a = texts[i].extent;
            const Rect& b = texts[j].extent;
            if (texts[i].command->text.empty() || texts[j].command->text.empty()) continue;
            const float w = std::min(Right(a), Right(b)) - std::max(a.x, b.x);
            const float h = std::min(Bottom(a), Bottom(b)) - std::max(a.y, b.y);
            if (w > kTolerance && h > kTolerance) {
                findings.push_back({FindingKind::Overlap, i, j, w, texts[i].command->text + " / " + texts[j].command->text});
            }
        }
    }
    return findings;
}

const char* FindingKindName(FindingKind kind) {
    switch (kind) {
        case FindingKind::WiderThanRect: return "wider than its rectangle";
        case FindingKind::Overlap: return "overlaps";
        case FindingKind::OutOfButton: return "runs out of its button";
        case FindingKind::OutOfPanel: return "leaves the dialog panel";
        case FindingKind::OutOfCanvas: return "leaves the window";
        case FindingKind::MissingGlyph: return "has no glyph for";
    }
    return "?";
}

std::string Describe(const Finding& finding, std::string_view language, std::string_view screen) {
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.1f", static_cast<double>(finding.overflow));
    switch (finding.kind) {
        case FindingKind::Overlap:
            return Format("{} {} text {}: overlaps text {} by {} px: {}", language, screen, finding.text, finding.other,
                          amount, Quoted(finding.detail));
        case FindingKind::MissingGlyph:
            return Format("{} {} text {}: has no glyph for {}", language, screen, finding.text, finding.detail);
        default:
            return Format("{} {} text {} {}: {} by {} px", language, screen, finding.text, Quoted(finding.detail),
                          FindingKindName(finding.kind), amount);
    }
}

}  // namespace nmb::gallery
