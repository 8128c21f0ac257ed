#include "pixels/pixels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nmb {

int SaturatingInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int RoundToDevice(float value) { return SaturatingInt(std::round(value)); }

DeviceRect ToDevice(const Rect& r, float s) {
    return {RoundToDevice(r.x * s), RoundToDevice(r.y * s), RoundToDevice((r.x + r.width) * s),
            RoundToDevice((r.y + r.height) * s)};
}

namespace {

// The part of a device rectangle that lies on the bitmap.
DeviceRect Clip(DeviceRect r, const CanvasView& canvas) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, canvas.width);
    r.bottom = std::min(r.bottom, canvas.height);
    return r;
}

std::uint8_t ClampByte(float value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f)); }

// A colour word with an opacity, premultiplied.
struct Source {
    float a = 0;
    float b = 0, g = 0, r = 0, alpha = 0;
};

Source Premultiply(Colour colour, float opacity) {
    float a = static_cast<float>(colour >> 24) * opacity / 255.0f;
    return {a, static_cast<float>((colour >> 16) & 0xFF) * a, static_cast<float>((colour >> 8) & 0xFF) * a,
            static_cast<float>(colour & 0xFF) * a, 255.0f * a};
}

void BlendPixel(std::uint8_t* p, const Source& s, float coverage) {
    float a = s.a * coverage;
    float keep = 1.0f - a;
    p[0] = ClampByte(keep * p[0] + s.b * coverage);
    p[1] = ClampByte(keep * p[1] + s.g * coverage);
    p[2] = ClampByte(keep * p[2] + s.r * coverage);
    p[3] = ClampByte(keep * p[3] + s.alpha * coverage);
}

void BlendArea(const CanvasView& canvas, DeviceRect area, const Source& s) {
    if (s.a <= 0) return;
    area = Clip(area, canvas);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) BlendPixel(canvas.at(x, y), s, 1.0f);
    }
}

// Phi(z) = 0.5 (1 + erf(z / sqrt 2)) with the Abramowitz-Stegun 7.1.26 erf.
float Erf(float x) {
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
        float centre = static_cast<float>(i) + 0.5f;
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
    int t = std::max(RoundToDevice(command.width * scale), 1);
    Source s = Premultiply(command.colour, 1.0f);
    // Corners belong to two bands and are blended twice.
    BlendArea(canvas, {r.left, r.top, r.right, r.top + t}, s);
    BlendArea(canvas, {r.left, r.bottom - t, r.right, r.bottom}, s);
    BlendArea(canvas, {r.left, r.top, r.left + t, r.bottom}, s);
    BlendArea(canvas, {r.right - t, r.top, r.right, r.bottom}, s);
}

namespace {

struct ShadowGeometry {
    float left, right, top, bottom, sigma;
    DeviceRect bounds;
};

ShadowGeometry GeometryOf(const draw::Shadow& command, float scale) {
    constexpr float kRadiansPerDegree = 0.017453292f;
    float dx = std::cos(command.angle * kRadiansPerDegree) * command.distance;
    float dy = -std::sin(command.angle * kRadiansPerDegree) * command.distance;
    float sigma = std::max(command.blur * scale * 0.5f, 0.5f);
    int margin = static_cast<int>(std::ceil(3.0f * sigma));
    const Rect& r = command.rect;
    ShadowGeometry g{(r.x + dx) * scale, (r.x + r.width + dx) * scale, (r.y + dy) * scale,
                     (r.y + r.height + dy) * scale, sigma, {}};
    g.bounds = {SaturatingInt(std::floor(g.left)) - margin, SaturatingInt(std::floor(g.top)) - margin,
                SaturatingInt(std::ceil(g.right)) + margin, SaturatingInt(std::ceil(g.bottom)) + margin};
    return g;
}

}  // namespace

DeviceRect ShadowBounds(const draw::Shadow& command, float scale) { return GeometryOf(command, scale).bounds; }

void DrawShadow(CanvasView canvas, const draw::Shadow& command, float scale) {
    Source s = Premultiply(command.colour, command.opacity);
    if (s.a <= 0) return;
    ShadowGeometry g = GeometryOf(command, scale);
    DeviceRect area = Clip(g.bounds, canvas);
    if (area.left >= area.right || area.top >= area.bottom) return;
    // Coverage is a column term times a row term: each is computed once.
    std::vector<float> columns = BlurredSpan(area.left, area.right, g.left, g.right, g.sigma);
    std::vector<float> rows = BlurredSpan(area.top, area.bottom, g.top, g.bottom, g.sigma);
    for (int y = area.top; y < area.bottom; ++y) {
        float row = rows[static_cast<std::size_t>(y - area.top)];
        for (int x = area.left; x < area.right; ++x) {
            BlendPixel(canvas.at(x, y), s, columns[static_cast<std::size_t>(x - area.left)] * row);
        }
    }
}

void DrawFade(CanvasView canvas, const draw::Fade& command, float scale) {
    float k = command.keep;
    Source s = Premultiply(command.colour, 1.0f - k);
    DeviceRect area = Clip(ToDevice(command.rect, scale), canvas);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            std::uint8_t* p = canvas.at(x, y);
            p[0] = ClampByte(p[0] * k + s.b);
            p[1] = ClampByte(p[1] * k + s.g);
            p[2] = ClampByte(p[2] * k + s.r);
            p[3] = ClampByte(p[3] * k + s.alpha);
        }
    }
}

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
    DeviceRect area = Clip({r.left - 2, r.top, r.right + 2, r.bottom}, canvas);
    int w = std::max(area.right - area.left, 0), h = std::max(area.bottom - area.top, 0);
    std::vector<std::uint8_t> saved(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) std::copy_n(canvas.at(area.left, area.top + y), w * 4, &saved[y * w * 4]);
    painter.DrawText(command);
    float o = command.opacity;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = canvas.at(area.left + x, area.top + y);
            const std::uint8_t* old = &saved[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = ClampByte((static_cast<float>(p[c]) - old[c]) * o + old[c]);
            p[3] = old[3];
        }
    }
}

}  // namespace

void Rasterize(const Frame& frame, CanvasView canvas, float scale, CommandPainter& painter) {
    if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0) return;
    for (const DrawCommand& command : frame.commands) {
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
            DrawShadow(canvas, *shadow, scale);
        } else if (auto* fade = std::get_if<draw::Fade>(&command)) {
            DrawFade(canvas, *fade, scale);
        }
    }
    if (frame.opaque) MakeOpaque(canvas, *frame.opaque, scale);
}

}  // namespace nmb
