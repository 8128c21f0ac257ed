// A window's picture as data: an ordered list of draw commands in logical pixels
// plus the clickable items and drag areas that were recorded while it was built.
// The screens and dialogs build a Frame; the rasteriser turns it into pixels; the
// mouse handling hit-tests the Frame of the last paint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/model.hpp"

namespace nmb {

// Logical pixels; the scale factor (system DPI / 96) maps them to device pixels.
struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rect&) const = default;
};

// left <= x < left + width and top <= y < top + height.
inline bool Contains(const Rect& r, float x, float y) {
    return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

// 0xAABBGGRR: alpha in bits 24-31, then blue, green, red (a COLORREF with alpha on top).
using Colour = std::uint32_t;

// One embedded picture. `name` is unique and is what the image cache compares.
struct ImageAsset {
    std::string_view name;
    std::span<const std::uint8_t> bytes;  // PNG or JPEG as stored in the program
    std::uint32_t width = 0;              // pixels
    std::uint32_t height = 0;
};

// The kinds of draw command.
namespace draw {

struct FillRect {
    Rect rect;
    Colour colour = 0;
    bool operator==(const FillRect&) const = default;
};

struct Border {
    Rect rect;
    Colour colour = 0;
    float width = 1;  // logical pixels
    bool operator==(const Border&) const = default;
};

struct Image {
    const ImageAsset* asset = nullptr;
    Rect dest;
    std::optional<Rect> source;  // in image pixels; the whole picture when absent
    bool operator==(const Image&) const = default;
};

enum class Align : std::uint8_t { Left = 0, Centre = 1, Right = 2 };

struct Text {
    std::string text;  // one line, UTF-8, tabs already replaced by four blanks
    Rect rect;
    float size = 12;            // character height in logical pixels
    std::uint16_t weight = 400;  // 100, 400, 600 or 700
    std::optional<Rect> clip;
    Colour colour = 0xFFFFFFFF;
    float opacity = 1;
    bool underline = false;
    Align align = Align::Left;
    bool operator==(const Text&) const = default;
};

struct Shadow {
    Rect rect;
    float angle = 0;  // degrees; 270 moves the shadow down
    float distance = 0;
    float blur = 0;
    Colour colour = 0;
    float opacity = 1;
    bool operator==(const Shadow&) const = default;
};

struct Fade {
    Rect rect;
    Colour colour = 0;
    float keep = 1;  // share of the old pixel that stays
    bool operator==(const Fade&) const = default;
};

// A small picture drawn as vector shapes at device pixels, so it is sharp at every
// scale: the union of its parts, filled in one colour with antialiased edges.
struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

// A line through the points, `width` thick, with round ends and joins; a closed
// one also joins the last point to the first.
struct Stroke {
    std::vector<Point> points;
    float width = 1;
    bool closed = false;
    bool operator==(const Stroke&) const = default;
};

// The inside of a polygon (even-odd rule).
struct Polygon {
    std::vector<Point> points;
    bool operator==(const Polygon&) const = default;
};

// A rectangle with corners rounded by `radius`.
struct RoundedBox {
    Rect rect;
    float radius = 0;
    bool operator==(const RoundedBox&) const = default;
};

using ShapePart = std::variant<Stroke, Polygon, RoundedBox>;

struct Shape {
    std::vector<ShapePart> parts;
    Colour colour = 0;
    float opacity = 1;
    bool operator==(const Shape&) const = default;
};

}  // namespace draw

using DrawCommand =
    std::variant<draw::FillRect, draw::Border, draw::Image, draw::Text, draw::Shadow, draw::Fade, draw::Shape>;

// Targets of clickable items that the window handles itself instead of the rules.
enum class WindowTarget : std::uint8_t {
    MinimizeWindow = 17,
    Inert = 18,
    DragWindow = 19,
};

// A hit item raises a UiEvent (never FolderChosen) or acts on the window.
using HitTarget = std::variant<UiEventKind, WindowTarget>;

// What a hit item is to the keyboard and to screen readers. Items with the same
// target form one control (a picture and its label); Inert and DragWindow items
// are never controls.
enum class ControlKind : std::uint8_t {
    Button = 0,
    Link = 1,
};

struct HitItem {
    HitTarget target;
    Rect rect;
    bool hand = false;        // IDC_HAND over it
    bool on_release = false;  // activated on button release, else on press
    ControlKind kind = ControlKind::Button;
    bool primary = false;    // the screen's or dialog's main button: Enter's first target
    bool available = true;   // false in a dimmed dialog: drawn, read, never hit
    std::string name = {};   // what it is called when no text of its own lies on it
    bool operator==(const HitItem&) const = default;
};

// Lines of one text block (consecutive Text commands) and whether a screen reader
// reads them (a tooltip's box repeats a text that is read already).
struct TextGroup {
    std::size_t first = 0;  // index of the first Text command in the frame's list
    std::size_t count = 0;
    bool read = true;
    bool operator==(const TextGroup&) const = default;
};

// The progress bar of a screen: its track and the value it shows as text.
struct ProgressBar {
    Rect track;
    std::string value;
    bool operator==(const ProgressBar&) const = default;
};

struct Frame {
    std::vector<DrawCommand> commands;  // in drawing order
    std::vector<HitItem> hits;          // in registration order
    std::vector<Rect> drag_areas;
    std::vector<Rect> no_drag_areas;
    float width = 0;  // canvas, logical pixels
    float height = 0;
    std::optional<Rect> opaque;  // its pixels get alpha 255 after drawing
    std::vector<TextGroup> text_groups = {};  // Text commands outside any group are blocks of their own
    std::optional<ProgressBar> progress = {};
};

// The first available hit item, in registration order, that contains the point.
std::optional<std::size_t> HitTest(const Frame& frame, float x, float y);

// Whether a point (logical pixels) drags the window: it lies in a drag area, in
// no no-drag area and in no hit item.
bool IsDragPoint(const Frame& frame, float x, float y);

// What the layout needs of a window's mouse state.
struct MouseView {
    std::optional<std::size_t> hovered;  // index of the hovered hit item
    std::optional<std::size_t> pressed;  // index of the pressed hit item
    bool hover_lasted = false;           // a WM_MOUSEHOVER arrived over the hovered item

    bool is_hovered(std::size_t index) const { return hovered && *hovered == index; }
    bool is_pressed(std::size_t index) const { return is_hovered(index) && pressed && *pressed == index; }
};

}  // namespace nmb
