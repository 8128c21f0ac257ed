#include "ui/glyphs.hpp"

#include <initializer_list>

#include "ui/widgets.hpp"

namespace nmb::glyphs {

namespace {

constexpr Colour kCloseHover = 0xFF3826E8;    // (232, 38, 56)
constexpr Colour kClosePressed = 0xFF2818AA;  // (170, 24, 40)
constexpr Colour kBlack = 0xFF000000;

// A glyph is designed on a grid of `units` x `units` (the pencil's is wider than
// tall) and stretched evenly over the rectangle it is drawn in.
class Grid {
public:
    Grid(Rect rect, float units) : rect_(rect), k_(rect.width / units) {}

    draw::Point At(float u, float v) const { return {rect_.x + u * k_, rect_.y + v * k_}; }

    draw::Stroke Line(std::initializer_list<draw::Point> design, float width, bool closed = false) const {
        return {Map(design), width * k_, closed};
    }
    draw::Polygon Area(std::initializer_list<draw::Point> design) const { return {Map(design)}; }
    draw::RoundedBox Box(float u0, float v0, float u1, float v1, float radius) const {
        const draw::Point a = At(u0, v0), b = At(u1, v1);
        return {Rect{a.x, a.y, b.x - a.x, b.y - a.y}, radius * k_};
    }

private:
    std::vector<draw::Point> Map(std::initializer_list<draw::Point> design) const {
        std::vector<draw::Point> out;
        out.reserve(design.size());
        for (const draw::Point& p : design) out.push_back(At(p.x, p.y));
        return out;
    }

    Rect rect_;
    float k_;
};

draw::Shape ShapeOf(std::vector<draw::ShapePart> parts, Colour colour, float opacity = 1) {
    return {std::move(parts), colour, opacity};
}

float ByLook(Look look, float normal, float hover, float pressed) {
    return look == Look::Pressed ? pressed : look == Look::Hover ? hover : normal;
}

Colour ByLook(Look look, Colour normal, Colour hover, Colour pressed) {
    return look == Look::Pressed ? pressed : look == Look::Hover ? hover : normal;
}

}  // namespace

Glyph Minimize(Rect rect, Look look) {
    const Grid g(rect, 16);
    Glyph out;
    if (look == Look::Hover) out.push_back(ShapeOf({g.Box(0.5f, 0.5f, 15.5f, 15.5f, 3)}, kWhite, 0.20f));
    if (look == Look::Pressed) out.push_back(ShapeOf({g.Box(0.5f, 0.5f, 15.5f, 15.5f, 3)}, kBlack, 0.30f));
    out.push_back(ShapeOf({g.Line({{4.2f, 8.6f}, {11.8f, 8.6f}}, 1.6f)}, kWhite, ByLook(look, 0.82f, 1.0f, 0.88f)));
    return out;
}

Glyph Close(Rect rect, Look look) {
    const Grid g(rect, 14);
    Glyph out;
    if (look != Look::Normal) {
        out.push_back(ShapeOf({g.Box(0.3f, 0.3f, 13.7f, 13.7f, 2.8f)}, look == Look::Hover ? kCloseHover : kClosePressed));
    }
    out.push_back(ShapeOf({g.Line({{4, 4}, {10, 10}}, 1.5f), g.Line({{10, 4}, {4, 10}}, 1.5f)}, kWhite,
                          ByLook(look, 0.82f, 1.0f, 0.9f)));
    return out;
}

Glyph BackArrow(Rect rect, Look) {
    const Grid g(rect, 10);
    return {ShapeOf({g.Line({{6.6f, 1.4f}, {3.0f, 5.0f}, {6.6f, 8.6f}}, 1.6f)}, kWhite)};
}

Glyph Pencil(Rect rect, Look) {
    // The body runs along the diagonal from the lower left to the upper right with
    // a round end; a narrow gap across it sets the end apart, and the tip is split
    // off by another.
    const Grid g(rect, 25 / 1.5f);
    constexpr float hw = 1.55f;          // half the body's width
    constexpr float nx = 0.7071f * hw;   // across the body, per unit of half width
    constexpr float gap = 0.35f * 0.7071f;  // half the gap, along the body
    const draw::Point a{4.6f, 11.4f}, b{11.4f, 4.6f}, c{9.3f, 6.7f};  // tip end, round end, gap
    auto band = [&](draw::Point from, draw::Point to) {
        return g.Area({{from.x + nx, from.y + nx}, {to.x + nx, to.y + nx}, {to.x - nx, to.y - nx},
                       {from.x - nx, from.y - nx}});
    };
    std::vector<draw::ShapePart> parts{
        band(a, {c.x - gap, c.y + gap}),
        band({c.x + gap, c.y - gap}, b),
        g.Line({b}, 2 * hw),
        g.Area({{a.x + nx - 0.55f, a.y + nx + 0.55f}, {a.x - nx - 0.55f, a.y - nx + 0.55f}, {2.8f, 13.2f}}),
    };
    return {ShapeOf(std::move(parts), kBlue)};
}

Glyph OpenFolder(Rect rect, Look look) {
    const Grid g(rect, 15);
    const Colour colour = ByLook(look, kWhite, kBlue, kBluePressed);
    Glyph out;
    if (look == Look::Pressed) out.push_back(ShapeOf({g.Box(0.2f, 0.2f, 14.8f, 14.8f, 2.6f)}, kWhite, 0.13f));
    const std::initializer_list<draw::Point> front = {{1.6f, 12.4f}, {4.2f, 6.6f}, {14.2f, 6.6f}, {11.6f, 12.4f}};
    out.push_back(ShapeOf({g.Line({{1.6f, 12.4f}, {1.6f, 3.0f}, {5.6f, 3.0f}, {7.0f, 4.6f}, {12.0f, 4.6f}, {12.0f, 6.6f}}, 1.3f),
                           g.Line(front, 1.3f, true)},
                          colour));
    if (look == Look::Pressed) out.push_back(ShapeOf({g.Area(front)}, colour, 0.35f));
    return out;
}

Glyph Install(Rect rect, Look look) {
    const Grid g(rect, 15);
    const Colour colour = ByLook(look, kWhite, kBlue, kBluePressed);
    const float drop = look == Look::Pressed ? 0.6f : 0.0f;  // the arrow moves down while pressed
    Glyph out;
    if (look == Look::Pressed) out.push_back(ShapeOf({g.Box(0.2f, 0.2f, 14.8f, 14.8f, 2.6f)}, kWhite, 0.13f));
    out.push_back(ShapeOf({g.Line({{7.5f, 1.8f + drop}, {7.5f, 9.2f + drop}}, 1.4f),
                           g.Line({{4.4f, 6.3f + drop}, {7.5f, 9.4f + drop}, {10.6f, 6.3f + drop}}, 1.4f),
                           g.Line({{1.9f, 9.4f}, {1.9f, 12.9f}, {13.1f, 12.9f}, {13.1f, 9.4f}}, 1.4f)},
                          colour));
    return out;
}

}  // namespace nmb::glyphs
