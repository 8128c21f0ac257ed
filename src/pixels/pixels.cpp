/*
 * Draws a frame's commands, in list order, onto a bitmap of four bytes per pixel: blue, green, red
 * and alpha, blended as premultiplied source-over. Rasterize sends each command to a routine here,
 * or to the painter for images and text. Logical coordinates are scaled to device pixels and cut
 * to the canvas's drawable area before the routines here touch memory. ChangedArea compares two
 * frames to find what needs repainting. It shares CommandBounds with the clip test in Rasterize,
 * so a command that draws outside its bounds would leave stale or missing pixels.
 */
#include "pixels/pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <limits>
#include <variant>

namespace nmb {

// Converting an out-of-range float or a NaN to int is undefined, so those cases are settled first.
// The limit is written as 2^31 because the largest int has no exact float; NaN becomes 0.
int SaturatingInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int RoundToDevice(float value) { return SaturatingInt(std::round(value)); }

// Edges are rounded, not sizes, so rectangles that touch in logical units still touch on the
// device. At scale 1.5, x 1 with width 1 gives 2..3, and its neighbour at x 2 starts at 3.
DeviceRect ToDevice(const Rect& r, float s) {
    return {RoundToDevice(r.x * s), RoundToDevice(r.y * s), RoundToDevice((r.x + r.width) * s),
            RoundToDevice((r.y + r.height) * s)};
}

// An empty operand is ignored, otherwise a default rectangle at the origin would stretch the
// result to 0,0. ChangedArea relies on this when it starts from nothing.
DeviceRect Union(const DeviceRect& a, const DeviceRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Disjoint inputs give an inverted rectangle, not a zero one: 0..5 with 8..10 yields left 8, right
// 5. Callers have to test for that before using the width or height.
DeviceRect Intersection(const DeviceRect& a, const DeviceRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

DeviceRect CanvasView::drawable() const {
    const DeviceRect all{0, 0, width, height};
    return clip ? Intersection(all, *clip) : all;
}

namespace {

// The part of a device rectangle that may be drawn: on the bitmap, in the clip.
DeviceRect Clip(DeviceRect r, const CanvasView& canvas) { return Intersection(r, canvas.drawable()); }

// round() half away from zero, clamped to 0..255. Written with a truncating
// conversion and no branches because std::round is a library call on the x86-64
// baseline and this runs for every channel of every shadow pixel; floor plus
// (fraction >= 0.5) is exact for the non-negative values of this range.
inline std::uint8_t ClampByte(float value) {
    // The comparisons are arranged so that NaN fails the first one and becomes 0. For 127.5 the
    // whole part is 127 and the remainder 0.5 adds one, giving 128.
    float v = value > 0.0f ? value : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f));
}

// A colour word with an opacity, premultiplied.
struct Source {
    // The opacity as a fraction of 1, used to work out how much of the old pixel stays. The other
    // fields are on the 0..255 scale and already multiplied by it.
    float a = 0;
    float b = 0, g = 0, r = 0, alpha = 0;
};

// Reads the colour word as alpha, blue, green, red from the top byte down. 0x80FF0000 at opacity 1
// is a half-transparent blue: a is 128/255, about 0.502, and both b and alpha come to 128.
Source Premultiply(Colour colour, float opacity) {
    float a = static_cast<float>(colour >> 24) * opacity / 255.0f;
    return {a, static_cast<float>((colour >> 16) & 0xFF) * a, static_cast<float>((colour >> 8) & 0xFF) * a,
            static_cast<float>(colour & 0xFF) * a, 255.0f * a};
}


// A blend that is the same for every pixel of an area maps each old byte value to
// one new value, so it is computed once per value and channel and then looked up.
struct ChannelTables {
    std::uint8_t value[4][256];
};

// Calls the formula 1024 times whatever the size of the area, so the saving comes with larger
// areas.
template <class Formula>
ChannelTables TablesOf(Formula formula) {
    ChannelTables tables;
    for (int c = 0; c < 4; ++c) {
        for (int v = 0; v < 256; ++v) tables.value[c][v] = formula(c, static_cast<float>(v));
    }
    return tables;
}

// Looks up a whole pixel with one load and one store; memcpy keeps that legal at any alignment.
// The low byte of the word is taken as channel 0, which holds on a little-endian machine.
void ApplyTablesToRow(std::uint8_t* p, int count, const ChannelTables& t) {
    for (int i = 0; i < count; ++i, p += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, p, 4);
        pixel = static_cast<std::uint32_t>(t.value[0][pixel & 0xFF]) |
                static_cast<std::uint32_t>(t.value[1][(pixel >> 8) & 0xFF]) << 8 |
                static_cast<std::uint32_t>(t.value[2][(pixel >> 16) & 0xFF]) << 16 |
                static_cast<std::uint32_t>(t.value[3][pixel >> 24]) << 24;
        std::memcpy(p, &pixel, 4);
    }
}

// Clips for its callers, which may pass rectangles that hang off the canvas. An inverted height
// needs no test of its own because the row loop then does not run.
void ApplyTables(const CanvasView& canvas, DeviceRect area, const ChannelTables& tables) {
    area = Clip(area, canvas);
    if (area.left >= area.right) return;
    // A table that ignores the old value (an opaque source) is a plain fill.
    bool constant = true;
    for (int c = 0; c < 4 && constant; ++c) {
        for (int v = 1; v < 256 && constant; ++v) constant = tables.value[c][v] == tables.value[c][0];
    }
    const int count = area.right - area.left;
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint8_t* p = canvas.at(area.left, y);
        if (constant) {
            const std::uint8_t pixel[4] = {tables.value[0][0], tables.value[1][0], tables.value[2][0], tables.value[3][0]};
            for (int i = 0; i < count; ++i) std::memcpy(p + 4 * i, pixel, 4);
        } else {
            ApplyTablesToRow(p, count, tables);
        }
    }
}

// Alpha goes through the same formula as the colours. Half-opaque white (128) over an old 200
// gives 0.498 * 200 + 128 = 227.6, stored as 228.
ChannelTables SourceOverTables(const Source& s) {
    const float keep = 1.0f - s.a;
    const float source[4] = {s.b, s.g, s.r, s.alpha};
    return TablesOf([&](int c, float old) { return ClampByte(keep * old + source[c]); });
}

void BlendArea(const CanvasView& canvas, DeviceRect area, const Source& s) {
    if (s.a <= 0) return;
    ApplyTables(canvas, area, SourceOverTables(s));
}

// Phi(z) = 0.5 (1 + erf(z / sqrt 2)) with the Abramowitz-Stegun 7.1.26 erf.
float Erf(float x) {
    // The approximation holds for x >= 0, so the sign is taken off here and put back at the end.
    // For large x the exponential term vanishes and the result is exactly 1 in float, which
    // DrawShadowAround depends on.
    float sign = x < 0 ? -1.0f : 1.0f;
    x = std::fabs(x);
    float t = 1.0f / (1.0f + 0.3275911f * x);
    float poly = ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t + 0.254829592f) * t;
    return sign * (1.0f - poly * std::exp(-x * x));
}

float Phi(float z) { return 0.5f * (1.0f + Erf(z / std::sqrt(2.0f))); }

// The one-dimensional coverage of the cells [first, last) by the blurred interval [low, high).
std::vector<float> BlurredSpan(int first, int last, float low, float high, float sigma) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(std::max(last - first, 0)));
    for (int i = first; i < last; ++i) {
        // Coverage is sampled at the middle of the pixel, hence the half.
        float centre = static_cast<float>(i) + 0.5f;
        // The difference of the two curves is the share of the blur that falls inside the
        // interval. On the low edge of an interval much wider than sigma it is 0.5 - 0 = 0.5.
        // Sigma must not be zero.
        out.push_back(Phi((centre - low) / sigma) - Phi((centre - high) / sigma));
    }
    return out;
}

}  // namespace

void FillRect(CanvasView canvas, const draw::FillRect& command, float scale) {
    BlendArea(canvas, ToDevice(command.rect, scale), Premultiply(command.colour, 1.0f));
}

void DrawBorder(CanvasView canvas, const draw::Border& command, float scale) {
    DeviceRect r = ToDevice(command.rect, scale);
    // A border is at least one device pixel thick: width 1 at scale 0.4 would round to 0 and
    // disappear.
    int t = std::max(RoundToDevice(command.width * scale), 1);
    Source s = Premultiply(command.colour, 1.0f);
    if (s.a <= 0) return;
    // The table depends on the colour alone, so one serves all four bands.
    ChannelTables tables = SourceOverTables(s);
    // Corners belong to two bands and are blended twice.
    ApplyTables(canvas, {r.left, r.top, r.right, r.top + t}, tables);
    ApplyTables(canvas, {r.left, r.bottom - t, r.right, r.bottom}, tables);
    ApplyTables(canvas, {r.left, r.top, r.left + t, r.bottom}, tables);
    ApplyTables(canvas, {r.right - t, r.top, r.right, r.bottom}, tables);
}

namespace {

// Edges and sigma are in device pixels and stay unrounded, so the blur follows fractional
// positions. Only the bounds are whole pixels.
struct ShadowGeometry {
    float left, right, top, bottom, sigma;
    DeviceRect bounds;
};

ShadowGeometry GeometryOf(const draw::Shadow& command, float scale) {
    constexpr float kRadiansPerDegree = 0.017453292f;
    float dx = std::cos(command.angle * kRadiansPerDegree) * command.distance;
    // Device y grows downwards, so the sine is negated: an angle of 90 degrees with distance 10
    // moves the shadow up by 10.
    float dy = -std::sin(command.angle * kRadiansPerDegree) * command.distance;
    // The blur counts as two sigmas. The floor of 0.5 keeps BlurredSpan from dividing by zero when
    // the blur is 0.
    float sigma = std::max(command.blur * scale * 0.5f, 0.5f);
    // Past three sigmas coverage is below 0.00135, at most 0.34 of a byte step, which rounds away.
    // Blur 12 at scale 1.5 gives sigma 9 and a margin of 27 pixels.
    int margin = static_cast<int>(std::ceil(3.0f * sigma));
    const Rect& r = command.rect;
    ShadowGeometry g{(r.x + dx) * scale, (r.x + r.width + dx) * scale, (r.y + dy) * scale,
                     (r.y + r.height + dy) * scale, sigma, {}};
    g.bounds = {SaturatingInt(std::floor(g.left)) - margin, SaturatingInt(std::floor(g.top)) - margin,
                SaturatingInt(std::ceil(g.right)) + margin, SaturatingInt(std::ceil(g.bottom)) + margin};
    return g;
}

// The blurred edge of a shadow: coverage varies per pixel. The pointers do not
// alias, which lets the compiler keep everything in registers.
void BlendSpan(std::uint8_t* __restrict p, const float* __restrict columns, int count, float row, float alpha,
               const float* __restrict source) {
    const float s0 = source[0], s1 = source[1], s2 = source[2], s3 = source[3];
    for (int i = 0; i < count; ++i, p += 4) {
        // Coverage scales both what the shadow adds and what the old pixel gives up, so it acts as
        // extra opacity. The columns pointer already starts at the first pixel of the span.
        const float coverage = columns[i] * row;
        const float keep = 1.0f - alpha * coverage;
        p[0] = ClampByte(keep * p[0] + s0 * coverage);
        p[1] = ClampByte(keep * p[1] + s1 * coverage);
        p[2] = ClampByte(keep * p[2] + s2 * coverage);
        p[3] = ClampByte(keep * p[3] + s3 * coverage);
    }
}

}  // namespace

DeviceRect ShadowBounds(const draw::Shadow& command, float scale) { return GeometryOf(command, scale).bounds; }

void DrawShadow(CanvasView canvas, const draw::Shadow& command, float scale) {
    DrawShadowAround(canvas, command, scale, std::nullopt);
}

// The hidden area is left with whatever it held before, so the picture is right only once
// something opaque is drawn over it. Pass nullopt when nothing will cover it.
void DrawShadowAround(CanvasView canvas, const draw::Shadow& command, float scale,
                      const std::optional<DeviceRect>& hidden) {
    Source s = Premultiply(command.colour, command.opacity);
    if (s.a <= 0) return;
    ShadowGeometry g = GeometryOf(command, scale);
    DeviceRect area = Clip(g.bounds, canvas);
    if (area.left >= area.right || area.top >= area.bottom) return;
    // Coverage is a column term times a row term: each is computed once.
    std::vector<float> columns = BlurredSpan(area.left, area.right, g.left, g.right, g.sigma);
    // A 400 by 300 area needs 700 evaluations this way instead of 120000.
    std::vector<float> rows = BlurredSpan(area.top, area.bottom, g.top, g.bottom, g.sigma);
    const float source[4] = {s.b, s.g, s.r, s.alpha};
    // Far inside the blurred rectangle the coverage is exactly 1 and far outside
    // exactly 0: those pixels take the plain source-over table or stay as they are,
    // which is what the general formula gives them too.
    const ChannelTables full = SourceOverTables(s);
    const int width = area.right - area.left;
    auto column = [&](int i) { return columns[static_cast<std::size_t>(i)]; };
    // Trims columns of zero coverage at both ends, so the loops below start and stop where the
    // shadow shows.
    int lit_begin = 0, lit_end = width;
    while (lit_begin < width && column(lit_begin) == 0.0f) ++lit_begin;
    while (lit_end > lit_begin && column(lit_end - 1) == 0.0f) --lit_end;
    // Coverage rises to a plateau and falls again, so the columns at exactly 1 form one run. If
    // the blur is too wide to reach 1, the run is empty at lit_end and the general formula handles
    // the whole row.
    int full_begin = lit_begin;
    while (full_begin < lit_end && column(full_begin) != 1.0f) ++full_begin;
    int full_end = full_begin;
    while (full_end < lit_end && column(full_end) == 1.0f) ++full_end;
    auto blend = [&](std::uint8_t* p, int from, int to, float row) {
        from = std::max(from, lit_begin);
        to = std::min(to, lit_end);
        if (from < to) BlendSpan(p + 4 * from, columns.data() + from, to - from, row, s.a, source);
    };
    // Columns [skip_begin, skip_end) of the rows in the hidden area are painted over
    // later whatever they hold, so they are left alone.
    int skip_begin = width, skip_end = width;
    if (hidden) {
        // Device columns become indexes relative to area.left: with the area at 100, a hidden
        // 110..130 becomes 10..30. Using skip_begin as the lower limit of the second clamp keeps
        // the range from inverting.
        skip_begin = std::clamp(hidden->left - area.left, 0, width);
        skip_end = std::clamp(hidden->right - area.left, skip_begin, width);
    }
    for (int y = area.top; y < area.bottom; ++y) {
        const float row = rows[static_cast<std::size_t>(y - area.top)];
        if (row == 0.0f) continue;
        std::uint8_t* p = canvas.at(area.left, y);
        // Paints columns [from, to) of the current row. With lit columns 3..97 and full columns
        // 20..80, a full row splits into a blended 3..20, a table run 20..80 and a blended 80..97.
        // On a partial row the product stays below 1, so it is all blended.
        auto visible = [&](int from, int to) {
            if (from >= to) return;
            if (row != 1.0f) return blend(p, from, to, row);
            blend(p, from, std::min(to, full_begin), row);
            int a = std::max(from, full_begin), b = std::min(to, full_end);
            if (a < b) ApplyTablesToRow(p + 4 * a, b - a, full);
            blend(p, std::max(from, full_end), to, row);
        };
        if (hidden && y >= hidden->top && y < hidden->bottom) {
            visible(0, skip_begin);
            visible(skip_end, width);
        } else {
            visible(0, width);
        }
    }
}

// The old pixel is weighted by keep itself, not by what the colour leaves over, so even a fully
// transparent colour changes the area and there is no early return. With keep 0.75, an old 100
// under an opaque 200 becomes 75 + 50 = 125.
void DrawFade(CanvasView canvas, const draw::Fade& command, float scale) {
    const float k = command.keep;
    const Source s = Premultiply(command.colour, 1.0f - k);
    const float source[4] = {s.b, s.g, s.r, s.alpha};
    ApplyTables(canvas, ToDevice(command.rect, scale),
                TablesOf([&](int c, float old) { return ClampByte(old * k + source[c]); }));
}

namespace {

float SegmentDistance(float px, float py, draw::Point a, draw::Point b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length2 = dx * dx + dy * dy;
    // Projects the point onto the line and limits it to the segment's ends. A segment of zero
    // length would divide by zero, so it counts as the point a.
    float t = length2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(px - a.x - t * dx, py - a.y - t * dy);
}

// Signed distances in logical pixels, negative inside.
float DistanceTo(const draw::Stroke& stroke, float px, float py) {
    const auto& p = stroke.points;
    // Infinity loses each minimum in ShapeCoverage, so a part without points adds nothing.
    if (p.empty()) return std::numeric_limits<float>::infinity();
    // Starting from the first point alone lets a one-point stroke show as a round dot.
    float best = SegmentDistance(px, py, p[0], p[0]);
    for (std::size_t i = 1; i < p.size(); ++i) best = std::min(best, SegmentDistance(px, py, p[i - 1], p[i]));
    if (stroke.closed && p.size() > 2) best = std::min(best, SegmentDistance(px, py, p.back(), p.front()));
    // Taking half the width off the centre-line distance gives round ends and joins: 3 away from a
    // stroke of width 4 is 1 outside it.
    return best - stroke.width / 2;
}

float DistanceTo(const draw::Polygon& polygon, float px, float py) {
    const auto& p = polygon.points;
    if (p.size() < 3) return std::numeric_limits<float>::infinity();
    float best = std::numeric_limits<float>::infinity();
    bool inside = false;
    // j trails i and starts at the last point, so the closing edge is covered without repeating
    // the first point in the list.
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        const draw::Point a = p[j], b = p[i];
        best = std::min(best, SegmentDistance(px, py, a, b));
        // Counts edges crossed by a ray to the right; an odd count is inside, so doubly enclosed
        // areas are holes. The two strict tests count a shared corner once and pass over
        // horizontal edges, which also keeps the divisor from being zero.
        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside ? -best : best;
}

float DistanceTo(const draw::RoundedBox& box, float px, float py) {
    const Rect& r = box.rect;
    // The radius cannot exceed half the shorter side: 30 on a 100 by 40 box becomes 20.
    const float radius = std::clamp(box.radius, 0.0f, std::min(r.width, r.height) / 2);
    // Symmetry folds the point into one quarter, measured from the inner box whose corners are the
    // centres of the rounding. In the middle of a 100 by 40 box with radius 10, qx is -40 and qy
    // -10, so the result is -20, the distance to the nearest edge.
    const float qx = std::fabs(px - (r.x + r.width / 2)) - (r.width / 2 - radius);
    const float qy = std::fabs(py - (r.y + r.height / 2)) - (r.height / 2 - radius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// The extent of a part in logical pixels: left, top, right, bottom.
struct Extent {
    // Starts inverted, so the first Add sets all four sides and an extent with no points can be
    // recognised. The initializers read left, which therefore has to be declared first.
    float left = std::numeric_limits<float>::infinity(), top = left;
    float right = -left, bottom = -left;
    void Add(float x, float y, float grow) {
        left = std::min(left, x - grow);
        top = std::min(top, y - grow);
        right = std::max(right, x + grow);
        bottom = std::max(bottom, y + grow);
    }
};

void Extend(Extent& e, const draw::ShapePart& part) {
    if (const auto* stroke = std::get_if<draw::Stroke>(&part)) {
        for (const draw::Point& p : stroke->points) e.Add(p.x, p.y, std::max(stroke->width, 0.0f) / 2);
    } else if (const auto* polygon = std::get_if<draw::Polygon>(&part)) {
        for (const draw::Point& p : polygon->points) e.Add(p.x, p.y, 0);
    } else if (const auto* box = std::get_if<draw::RoundedBox>(&part)) {
        e.Add(box->rect.x, box->rect.y, 0);
        e.Add(box->rect.x + box->rect.width, box->rect.y + box->rect.height, 0);
    }
}

}  // namespace

DeviceRect ShapeBounds(const draw::Shape& command, float scale) {
    Extent e;
    for (const draw::ShapePart& part : command.parts) Extend(e, part);
    // Still inverted means that no part contributed a point.
    if (!(e.left <= e.right && e.top <= e.bottom)) return {};
    // The extra pixel leaves room for the soft edge, since coverage reaches half a pixel beyond
    // the outline.
    return {SaturatingInt(std::floor(e.left * scale)) - 1, SaturatingInt(std::floor(e.top * scale)) - 1,
            SaturatingInt(std::ceil(e.right * scale)) + 1, SaturatingInt(std::ceil(e.bottom * scale)) + 1};
}

float ShapeCoverage(const draw::Shape& command, float scale, int x, int y) {
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!(scale > 0)) return 0;
    const float px = (static_cast<float>(x) + 0.5f) / scale, py = (static_cast<float>(y) + 0.5f) / scale;
    float distance = std::numeric_limits<float>::infinity();
    for (const draw::ShapePart& part : command.parts) {
        // Taking the nearest part joins them into one outline, so overlapping parts of a
        // translucent shape are not blended twice.
        distance = std::min(distance, std::visit([&](const auto& p) { return DistanceTo(p, px, py); }, part));
    }
    // The distance goes back to device pixels, making the edge ramp one pixel wide at any scale. A
    // centre on the outline gets 0.5, one a quarter pixel outside gets 0.25, and half a pixel
    // inside is full.
    return std::clamp(0.5f - distance * scale, 0.0f, 1.0f);
}

void DrawShape(CanvasView canvas, const draw::Shape& command, float scale) {
    const Source s = Premultiply(command.colour, command.opacity);
    if (s.a <= 0) return;
    const DeviceRect area = Clip(ShapeBounds(command, scale), canvas);
    const float source[4] = {s.b, s.g, s.r, s.alpha};
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint8_t* p = canvas.at(area.left, y);
        for (int x = area.left; x < area.right; ++x, p += 4) {
            const float coverage = ShapeCoverage(command, scale, x, y);
            if (coverage <= 0) continue;
            const float keep = 1.0f - s.a * coverage;
            for (int c = 0; c < 4; ++c) p[c] = ClampByte(keep * p[c] + source[c] * coverage);
        }
    }
}

// Writes only the alpha byte. The premultiplied colour stays, so a partly covered pixel ends up
// looking as if it lay on black.
void MakeOpaque(CanvasView canvas, const Rect& rect, float scale) {
    DeviceRect area = Clip(ToDevice(rect, scale), canvas);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) canvas.at(x, y)[3] = 255;
    }
}

namespace {

// Text below full opacity: the pixels under it are kept aside and the drawn result
// is mixed with them; the alpha byte stays what it was.
void DrawTextWithOpacity(CanvasView canvas, const draw::Text& command, float scale, CommandPainter& painter) {
    DeviceRect r = ToDevice(command.rect, scale);
    // Two extra pixels on each side let glyphs that lean slightly out of the rectangle be mixed as
    // well.
    DeviceRect area = Clip({r.left - 2, r.top, r.right + 2, r.bottom}, canvas);
    int w = std::max(area.right - area.left, 0), h = std::max(area.bottom - area.top, 0);
    std::vector<std::uint8_t> saved(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) std::copy_n(canvas.at(area.left, area.top + y), w * 4, &saved[y * w * 4]);
    // The painter gets no canvas, so it has to be set up on these same pixels; otherwise the mix
    // below finds nothing changed.
    painter.DrawText(command);
    float o = command.opacity;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = canvas.at(area.left + x, area.top + y);
            const std::uint8_t* old = &saved[(static_cast<std::size_t>(y) * w + x) * 4];
            // Moves from the old value towards the drawn one: old 100, drawn 200 and opacity 0.3
            // give 130.
            for (int c = 0; c < 3; ++c) p[c] = ClampByte((static_cast<float>(p[c]) - old[c]) * o + old[c]);
            p[3] = old[3];
        }
    }
}

}  // namespace

namespace {

// Every pixel under an opaque fill takes the fill's colour whatever was drawn
// there before, so earlier work inside it can be skipped. The largest such fill
// after `index`, as a device rectangle.
std::optional<DeviceRect> LargestLaterOpaqueFill(const Frame& frame, std::size_t index, float scale) {
    std::optional<DeviceRect> best;
    long long best_area = 0;
    for (std::size_t i = index + 1; i < frame.commands.size(); ++i) {
        const auto* fill = std::get_if<draw::FillRect>(&frame.commands[i]);
        if (!fill || (fill->colour >> 24) != 0xFF) continue;
        DeviceRect r = ToDevice(fill->rect, scale);
        // Multiplied in 64 bits because two large int sides can overflow an int. Inverted
        // rectangles count as zero and so are never chosen.
        long long area = static_cast<long long>(std::max(r.right - r.left, 0)) * std::max(r.bottom - r.top, 0);
        if (area > best_area) {
            best = r;
            best_area = area;
        }
    }
    return best;
}

}  // namespace

// The picture must be premultiplied, in the canvas's byte order and with rows packed at width * 4
// bytes, because opaque pixels are copied as they are.
void BlendPicture(CanvasView canvas, const std::uint8_t* picture, int width, int height, int left, int top) {
    const DeviceRect area = Clip({left, top, left + width, top + height}, canvas);
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint8_t* p = canvas.at(area.left, y);
        // Skips the source rows and columns that were clipped away: with top at -5, drawing starts
        // at the picture's row 5.
        const std::uint8_t* s = picture + (static_cast<std::size_t>(y - top) * width + (area.left - left)) * 4;
        for (int x = area.left; x < area.right; ++x, p += 4, s += 4) {
            const int alpha = s[3];
            if (alpha == 0) continue;
            if (alpha == 255) {
                std::memcpy(p, s, 4);
                continue;
            }
            // Premultiplied source-over in integers: s + d x (255 - a) / 255, rounded.
            const int keep = 255 - alpha;
            for (int c = 0; c < 4; ++c) {
                const int t = p[c] * keep + 128;
                // Adding 128 and folding in the high byte divides by 255 with correct rounding.
                // For 200 and keep 127, t is 25528 and the result 100, against a true 99.6. The
                // limit of 255 stops a colour larger than its alpha from wrapping round.
                p[c] = static_cast<std::uint8_t>(std::min(s[c] + ((t + (t >> 8)) >> 8), 255));
            }
        }
    }
}

// Rounds outwards and adds a pixel: edges at 10.4 and 20.2 become 9 and 22.
DeviceRect PictureBounds(const Rect& dest, float scale) {
    return {SaturatingInt(std::floor(dest.x * scale)) - 1, SaturatingInt(std::floor(dest.y * scale)) - 1,
            SaturatingInt(std::ceil((dest.x + dest.width) * scale)) + 1,
            SaturatingInt(std::ceil((dest.y + dest.height) * scale)) + 1};
}

// Has to cover whatever the command can change. Too large costs only time; too small leaves old
// pixels behind or gets the command skipped under a clip.
DeviceRect CommandBounds(const DrawCommand& command, float scale, int canvas_width) {
    if (const auto* image = std::get_if<draw::Image>(&command)) return PictureBounds(image->dest, scale);
    if (const auto* text = std::get_if<draw::Text>(&command)) {
        // Glyphs may reach past the rectangle (DT_NOCLIP, marks above and below the
        // line, centred lines wider than their box); a clipped text stays in its clip.
        const float line = std::max(text->size * scale, 1.0f);
        const DeviceRect r = ToDevice(text->rect, scale);
        // Takes the full canvas width, with one line of room above and two below. Size 20 at scale
        // 1 in a rectangle from 100 to 124 gives a band from 78 to 166.
        DeviceRect band{0, SaturatingInt(std::floor(static_cast<float>(r.top) - line)) - 2, canvas_width,
                        SaturatingInt(std::ceil(static_cast<float>(std::max(r.bottom, r.top)) + 2.0f * line)) + 2};
        if (text->clip) band = Intersection(band, ToDevice(*text->clip, scale));
        return band;
    }
    if (const auto* shadow = std::get_if<draw::Shadow>(&command)) return ShadowBounds(*shadow, scale);
    if (const auto* fill = std::get_if<draw::FillRect>(&command)) return ToDevice(fill->rect, scale);
    if (const auto* border = std::get_if<draw::Border>(&command)) return ToDevice(border->rect, scale);
    if (const auto* fade = std::get_if<draw::Fade>(&command)) return ToDevice(fade->rect, scale);
    if (const auto* shape = std::get_if<draw::Shape>(&command)) return ShapeBounds(*shape, scale);
    // A command kind without a branch above counts as empty, so it would be skipped under a clip
    // and never reported as changed. A new kind needs its own branch here.
    return {};
}

// Commands are paired by index, so an added or removed one makes the counts differ and the whole
// canvas is returned.
DeviceRect ChangedArea(const Frame& before, const Frame& after, float scale, int width, int height) {
    const DeviceRect all{0, 0, width, height};
    if (before.width != after.width || before.height != after.height || before.opaque != after.opaque ||
        before.commands.size() != after.commands.size()) {
        return all;
    }
    DeviceRect changed;
    for (std::size_t i = 0; i < after.commands.size(); ++i) {
        if (before.commands[i] == after.commands[i]) continue;
        // Both places count: the old one has to be erased and the new one drawn.
        changed = Union(changed, CommandBounds(before.commands[i], scale, width));
        changed = Union(changed, CommandBounds(after.commands[i], scale, width));
    }
    changed = Intersection(changed, all);
    // Clipping can leave an inverted rectangle, so an empty result is returned as plain zeros.
    return changed.empty() ? DeviceRect{} : changed;
}

// Zero bytes are transparent black in premultiplied form. With a clip set, pixels outside it keep
// their content.
void Clear(CanvasView canvas) {
    const DeviceRect area = canvas.drawable();
    for (int y = area.top; y < area.bottom; ++y) {
        std::memset(canvas.at(area.left, y), 0, static_cast<std::size_t>(area.right - area.left) * 4);
    }
}

// Later commands cover earlier ones, so the order of the list matters. Nothing is cleared here:
// the frame is drawn over what the canvas already holds.
void Rasterize(const Frame& frame, CanvasView canvas, float scale, CommandPainter& painter) {
    if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0) return;
    if (canvas.drawable().empty()) return;
    for (std::size_t index = 0; index < frame.commands.size(); ++index) {
        const DrawCommand& command = frame.commands[index];
        // Outside the clip a command changes nothing.
        if (canvas.clip && Clip(CommandBounds(command, scale, canvas.width), canvas).empty()) continue;
        if (auto* fill = std::get_if<draw::FillRect>(&command)) {
            FillRect(canvas, *fill, scale);
        } else if (auto* border = std::get_if<draw::Border>(&command)) {
            DrawBorder(canvas, *border, scale);
        } else if (auto* image = std::get_if<draw::Image>(&command)) {
            painter.DrawImage(*image);
        } else if (auto* text = std::get_if<draw::Text>(&command)) {
            if (text->opacity < 1.0f) {
                DrawTextWithOpacity(canvas, *text, scale, painter);
            } else {
                painter.DrawText(*text);
            }
        } else if (auto* shadow = std::get_if<draw::Shadow>(&command)) {
            // The search starts after this command, because an earlier fill lies under the shadow
            // and hides nothing. The fill is cut to the same clip, so each skipped pixel still
            // gets painted.
            DrawShadowAround(canvas, *shadow, scale, LargestLaterOpaqueFill(frame, index, scale));
        } else if (auto* fade = std::get_if<draw::Fade>(&command)) {
            DrawFade(canvas, *fade, scale);
        } else if (auto* shape = std::get_if<draw::Shape>(&command)) {
            DrawShape(canvas, *shape, scale);
        }
    }
    // Has to come last, since the commands before it blend or overwrite alpha bytes.
    if (frame.opaque) MakeOpaque(canvas, *frame.opaque, scale);
}

}  // namespace nmb
