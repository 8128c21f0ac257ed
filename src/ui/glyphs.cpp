#include "ui/glyphs.hpp"

#include <span>

#include "ui/widgets.hpp"

namespace nmb::glyphs {

namespace {

constexpr Colour kCloseHover = 0xFF3826E8;    // (232, 38, 56)
constexpr Colour kClosePressed = 0xFF2818AA;  // (170, 24, 40)
constexpr Colour kBlack = 0xFF000000;

// One part of a glyph on its design grid: a line of `size` width through the
// points, the inside of a polygon, or a box from the first point to the second
// with corners rounded by `size`. Kept as data, so every glyph is built by the
// same few lines of code.
enum class Kind : std::uint8_t { Line, ClosedLine, Area, Box };
struct Part {
    Kind kind;
    float size;
    std::span<const draw::Point> points;
};

// A glyph is designed on a grid of `units` x `units` (the pencil's is wider than
// tall) and stretched evenly over the rectangle it is drawn in; `drop` moves it down.
draw::Shape Build(Rect rect, float units, std::span<const Part> parts, Colour colour, float opacity = 1,
                  float drop = 0) {
    const float k = rect.width / units;
    draw::Shape shape{{}, colour, opacity};
    shape.parts.reserve(parts.size());
    for (const Part& part : parts) {
        std::vector<draw::Point> points;
        points.reserve(part.points.size());
        for (const draw::Point& p : part.points) points.push_back({rect.x + p.x * k, rect.y + (p.y + drop) * k});
        if (part.kind == Kind::Area) {
            shape.parts.emplace_back(draw::Polygon{std::move(points)});
        } else if (part.kind == Kind::Box) {
            const draw::Point a = points[0], b = points[1];
            shape.parts.emplace_back(draw::RoundedBox{Rect{a.x, a.y, b.x - a.x, b.y - a.y}, part.size * k});
        } else {
            shape.parts.emplace_back(draw::Stroke{std::move(points), part.size * k, part.kind == Kind::ClosedLine});
        }
    }
    return shape;
}

float ByLook(Look look, float normal, float hover, float pressed) {
    return look == Look::Pressed ? pressed : look == Look::Hover ? hover : normal;
}

Colour ByLook(Look look, Colour normal, Colour hover, Colour pressed) {
    return look == Look::Pressed ? pressed : look == Look::Hover ? hover : normal;
}

// Minimise, on a 16-unit grid.
constexpr draw::Point kMinimizeBox[] = {{0.5f, 0.5f}, {15.5f, 15.5f}};
constexpr draw::Point kMinimizeBar[] = {{4.2f, 8.6f}, {11.8f, 8.6f}};
constexpr Part kMinimizeBack[] = {{Kind::Box, 3, kMinimizeBox}};
constexpr Part kMinimizeLines[] = {{Kind::Line, 1.6f, kMinimizeBar}};

// Close, on a 14-unit grid.
constexpr draw::Point kCloseBox[] = {{0.3f, 0.3f}, {13.7f, 13.7f}};
constexpr draw::Point kCloseDown[] = {{4, 4}, {10, 10}};
constexpr draw::Point kCloseUp[] = {{10, 4}, {4, 10}};
constexpr Part kCloseBack[] = {{Kind::Box, 2.8f, kCloseBox}};
constexpr Part kCloseLines[] = {{Kind::Line, 1.5f, kCloseDown}, {Kind::Line, 1.5f, kCloseUp}};

// Back, on a 10-unit grid.
constexpr draw::Point kBackChevron[] = {{6.6f, 1.4f}, {3.0f, 5.0f}, {6.6f, 8.6f}};
constexpr Part kBackLines[] = {{Kind::Line, 1.6f, kBackChevron}};

// The pencil, on a 16.67 x 16 grid. Its body runs along the diagonal from the lower
// left (4.6, 11.4) to a round end at the upper right (11.4, 4.6), 3.1 wide; a gap of
// 0.7 across it at (9.3, 6.7) sets the end apart, and the tip is split off by another.
constexpr float kPencilUnits = 25 / 1.5f;
constexpr float kN = 0.7071f * 1.55f;  // from the axis to the body's edge, per axis
constexpr float kG = 0.35f * 0.7071f;  // half the gap, per axis
constexpr draw::Point kPencilShaft[] = {{4.6f + kN, 11.4f + kN},
                                        {9.3f - kG + kN, 6.7f + kG + kN},
                                        {9.3f - kG - kN, 6.7f + kG - kN},
                                        {4.6f - kN, 11.4f - kN}};
constexpr draw::Point kPencilEnd[] = {{9.3f + kG + kN, 6.7f - kG + kN},
                                      {11.4f + kN, 4.6f + kN},
                                      {11.4f - kN, 4.6f - kN},
                                      {9.3f + kG - kN, 6.7f - kG - kN}};
constexpr draw::Point kPencilCap[] = {{11.4f, 4.6f}};
constexpr draw::Point kPencilTip[] = {{4.6f + kN - 0.55f, 11.4f + kN + 0.55f},
                                      {4.6f - kN - 0.55f, 11.4f - kN + 0.55f},
                                      {2.8f, 13.2f}};
constexpr Part kPencilParts[] = {{Kind::Area, 0, kPencilShaft},
                                 {Kind::Area, 0, kPencilEnd},
                                 {Kind::Line, 2 * 1.55f, kPencilCap},
                                 {Kind::Area, 0, kPencilTip}};

// The Folder screen's buttons, on a 15-unit grid, with a light box while pressed.
constexpr draw::Point kPressedBox[] = {{0.2f, 0.2f}, {14.8f, 14.8f}};
constexpr Part kPressedBack[] = {{Kind::Box, 2.6f, kPressedBox}};
constexpr draw::Point kFolderBack[] = {{1.6f, 12.4f}, {1.6f, 3.0f}, {5.6f, 3.0f},
                                       {7.0f, 4.6f},  {12.0f, 4.6f}, {12.0f, 6.6f}};
constexpr draw::Point kFolderFront[] = {{1.6f, 12.4f}, {4.2f, 6.6f}, {14.2f, 6.6f}, {11.6f, 12.4f}};
constexpr Part kFolderLines[] = {{Kind::Line, 1.3f, kFolderBack}, {Kind::ClosedLine, 1.3f, kFolderFront}};
constexpr Part kFolderTint[] = {{Kind::Area, 0, kFolderFront}};
constexpr draw::Point kInstallShaft[] = {{7.5f, 1.8f}, {7.5f, 9.2f}};
constexpr draw::Point kInstallHead[] = {{4.4f, 6.3f}, {7.5f, 9.4f}, {10.6f, 6.3f}};
constexpr draw::Point kInstallTray[] = {{1.9f, 9.4f}, {1.9f, 12.9f}, {13.1f, 12.9f}, {13.1f, 9.4f}};
constexpr Part kInstallArrow[] = {{Kind::Line, 1.4f, kInstallShaft}, {Kind::Line, 1.4f, kInstallHead}};
constexpr Part kInstallTrayLine[] = {{Kind::Line, 1.4f, kInstallTray}};

}  // namespace

Glyph Minimize(Rect rect, Look look) {
    Glyph out;
    if (look == Look::Hover) out.push_back(Build(rect, 16, kMinimizeBack, kWhite, 0.20f));
    if (look == Look::Pressed) out.push_back(Build(rect, 16, kMinimizeBack, kBlack, 0.30f));
    out.push_back(Build(rect, 16, kMinimizeLines, kWhite, ByLook(look, 0.82f, 1.0f, 0.88f)));
    return out;
}

Glyph Close(Rect rect, Look look) {
    Glyph out;
    if (look != Look::Normal) out.push_back(Build(rect, 14, kCloseBack, ByLook(look, 0, kCloseHover, kClosePressed)));
    out.push_back(Build(rect, 14, kCloseLines, kWhite, ByLook(look, 0.82f, 1.0f, 0.9f)));
    return out;
}

Glyph BackArrow(Rect rect, Look) { return {Build(rect, 10, kBackLines, kWhite)}; }

Glyph Pencil(Rect rect, Look) { return {Build(rect, kPencilUnits, kPencilParts, kBlue)}; }

Glyph OpenFolder(Rect rect, Look look) {
    const Colour colour = ByLook(look, kWhite, kBlue, kBluePressed);
    Glyph out;
    if (look == Look::Pressed) out.push_back(Build(rect, 15, kPressedBack, kWhite, 0.13f));
    out.push_back(Build(rect, 15, kFolderLines, colour));
    if (look == Look::Pressed) out.push_back(Build(rect, 15, kFolderTint, colour, 0.35f));
    return out;
}

Glyph Install(Rect rect, Look look) {
    const Colour colour = ByLook(look, kWhite, kBlue, kBluePressed);
    Glyph out;
    if (look == Look::Pressed) out.push_back(Build(rect, 15, kPressedBack, kWhite, 0.13f));
    // The arrow moves down while pressed; the tray stays. Both are one shape.
    draw::Shape lines = Build(rect, 15, kInstallArrow, colour, 1, look == Look::Pressed ? 0.6f : 0.0f);
    draw::Shape tray = Build(rect, 15, kInstallTrayLine, colour);
    lines.parts.push_back(std::move(tray.parts.front()));
    out.push_back(std::move(lines));
    return out;
}

}  // namespace nmb::glyphs
