// The widgets the screens and dialogs are made of. Each appends draw commands to a
// Frame and, where it is clickable, registers one hit item; hover and press looks
// come from the window's mouse state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "look/text.hpp"
#include "ui/frame.hpp"
#include "ui/glyphs.hpp"
#include "ui/images.hpp"

namespace nmb {

// Line height of every layout: 1.33 x the font size.
inline float LineHeight(float size) { return 1.33f * size; }

// Colours shared by the screens and dialogs.
inline constexpr Colour kWhite = 0xFFFFFFFF;
inline constexpr Colour kPanel = 0xFF422623;      // footer and dialog panel
inline constexpr Colour kEdge = 0xFF5C3734;       // window and panel edge
inline constexpr Colour kBlue = 0xFFEF8B00;       // links, primary buttons
inline constexpr Colour kBlueHover = 0xFFFF980A;
inline constexpr Colour kBluePressed = 0xFFD67C00;
inline constexpr Colour kMuted = 0xFFCDB8B6;      // footer texts
inline constexpr Colour kBodyText = 0xFFC2A7A5;   // dialog bodies, the path field
inline constexpr Colour kTrack = 0xFF291412;      // progress track, secondary button text
inline constexpr Colour kBar = 0xFFEF8C03;        // progress bar
inline constexpr Colour kTooltipFill = 0xFF5E403C;   // (60, 64, 94): lighter than the footer it lies on
inline constexpr Colour kTooltipEdge = 0xFFA57B76;   // (118, 123, 165)

class FrameBuilder {
public:
    // `right_to_left`: the texts read from the right, so blocks of lines that are
    // not centred end flush at the right of their width.
    FrameBuilder(Frame& frame, const MouseView& mouse, const MeasureTextFn& measure, bool right_to_left = false)
        : frame_(frame), mouse_(mouse), measure_(measure), right_to_left_(right_to_left) {}

    float Measure(std::string_view text, float size, std::uint16_t weight) const {
        return measure_(text, size, weight);
    }
    const MeasureTextFn& measure() const { return measure_; }

    // Registers a hit item and gives its index.
    std::size_t AddHit(HitTarget target, Rect rect, bool hand, bool on_release,
                       ControlKind kind = ControlKind::Button, bool primary = false);
    bool Hovered(std::size_t index) const { return mouse_.is_hovered(index); }
    bool Pressed(std::size_t index) const { return mouse_.is_pressed(index); }

    void Fill(Rect rect, Colour colour);
    void Outline(Rect rect, Colour colour, float width);
    void Picture(const ImageAsset& asset, Rect dest, std::optional<Rect> source = std::nullopt);
    void ShadowOf(Rect rect, float angle, float distance, float blur, Colour colour, float opacity);
    void FadeOver(Rect rect, Colour colour, float keep);

    // One Text command; tabs become four blanks.
    void Label(std::string_view text, Rect rect, float size, std::uint16_t weight, Colour colour,
               float opacity = 1, std::optional<Rect> clip = std::nullopt, bool underline = false,
               draw::Align align = draw::Align::Left);

    // One Text per line at (x, y + i x line height, width, line height), centred, or
    // else aligned at the side the language starts its lines.
    void Block(const std::vector<std::string>& lines, float x, float y, float width, float size,
               std::uint16_t weight, Colour colour, float opacity, bool centred = false);

    // Hit item without hand, then the pressed, hovered or normal picture.
    void ImageButton(const images::Triplet& triplet, Rect rect, HitTarget target, bool on_release);
    // The same with a glyph drawn in the button's look.
    void GlyphButton(glyphs::GlyphFn glyph, Rect rect, HitTarget target, bool on_release);
    void Shapes(const glyphs::Glyph& glyph);

    // Hit item without hand, activated on press; its label inset by 5, blue while hovered.
    // A primary one is where the keyboard starts on its screen.
    void TextButton(std::string_view text, Rect rect, HitTarget target, bool primary = false);

    // The main window's blue button at the right of the footer.
    void PrimaryButton(std::string_view text, HitTarget target);

    // A hit item that drags the window; while it is hovered long enough, a box with
    // the full text. The box is drawn by FlushTooltips, over the rest of the screen.
    void Tooltip(std::string_view full_text, Rect rect, Colour colour);
    void FlushTooltips();

    // The screen's progress bar: its track and the value it shows, for screen readers.
    void Progress(Rect track, std::string value);

private:
    struct PendingTooltip {
        std::string text;
        Rect rect;
        Colour colour;
    };

    Frame& frame_;
    const MouseView& mouse_;
    const MeasureTextFn& measure_;
    bool right_to_left_ = false;
    std::vector<PendingTooltip> tooltips_;
};

// Where a tooltip box of the given size goes for a hovered rectangle: just above
// it, else just below, else higher up, wherever it covers none of `controls` and
// stays inside the window; when there is no such place, where the text starts,
// kept above the window's bottom edge.
Rect PlaceTooltip(float width, float height, Rect anchor, const std::vector<Rect>& controls);

// The width of the main window's primary button for a label.
float PrimaryButtonWidth(std::string_view text, const MeasureTextFn& measure);

}  // namespace nmb
