// A deterministic measure for layout tests and helpers to look into a Frame.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "look/text.hpp"
#include "ui/frame.hpp"

namespace nmb::testing {

// Every character is half the font size wide (0.6 from weight 600 up); a tab is four blanks.
inline float FakeWidth(std::string_view text, float size, std::uint16_t weight) {
    std::size_t count = 0;
    std::size_t pos = 0;
    const std::string valid = Utf8Lossy(text);
    while (pos < valid.size()) {
        count += DecodeUtf8(valid, pos) == U'\t' ? 4 : 1;
    }
    return static_cast<float>(count) * size * (weight >= 600 ? 0.6f : 0.5f);
}

inline const MeasureTextFn kMeasure = [](std::string_view text, float size, std::uint16_t weight) {
    return FakeWidth(text, size, weight);
};

template <class T>
std::vector<const T*> All(const Frame& frame) {
    std::vector<const T*> out;
    for (const DrawCommand& c : frame.commands) {
        if (const T* p = std::get_if<T>(&c)) out.push_back(p);
    }
    return out;
}

inline const draw::Text* FindText(const Frame& frame, std::string_view text) {
    for (const draw::Text* t : All<draw::Text>(frame)) {
        if (t->text == text) return t;
    }
    return nullptr;
}

inline std::vector<const draw::Image*> Images(const Frame& frame, std::string_view name) {
    std::vector<const draw::Image*> out;
    for (const draw::Image* i : All<draw::Image>(frame)) {
        if (i->asset->name == name) out.push_back(i);
    }
    return out;
}

inline std::vector<std::string> Texts(const Frame& frame) {
    std::vector<std::string> out;
    for (const draw::Text* t : All<draw::Text>(frame)) out.push_back(t->text);
    return out;
}

// Index of a draw command in the frame's list.
inline std::ptrdiff_t IndexOf(const Frame& frame, const void* command) {
    for (std::size_t i = 0; i < frame.commands.size(); ++i) {
        bool same = std::visit([&](const auto& c) { return static_cast<const void*>(&c) == command; }, frame.commands[i]);
        if (same) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Index of the first of a glyph's shapes where the frame draws them in a row, or -1.
inline std::ptrdiff_t IndexOfGlyph(const Frame& frame, const std::vector<draw::Shape>& glyph) {
    for (std::size_t i = 0; i + glyph.size() <= frame.commands.size(); ++i) {
        bool all = !glyph.empty();
        for (std::size_t k = 0; all && k < glyph.size(); ++k) {
            const auto* shape = std::get_if<draw::Shape>(&frame.commands[i + k]);
            all = shape && *shape == glyph[k];
        }
        if (all) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

}  // namespace nmb::testing

namespace nmb {

inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

}  // namespace nmb

// Rectangles compared to a thousandth of a logical pixel.
#define EXPECT_RECT(actual, x_, y_, w_, h_)                   \
    do {                                                      \
        const ::nmb::Rect r_ = (actual);                      \
        EXPECT_NEAR(r_.x, (x_), 1e-3) << "x of " #actual;      \
        EXPECT_NEAR(r_.y, (y_), 1e-3) << "y of " #actual;      \
        EXPECT_NEAR(r_.width, (w_), 1e-3) << "w of " #actual;  \
        EXPECT_NEAR(r_.height, (h_), 1e-3) << "h of " #actual; \
    } while (0)
