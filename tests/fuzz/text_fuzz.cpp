// Wrapping and shortening of any byte string at any width: nothing is lost or
// reordered, and only pieces that cannot be broken stick out of the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "look/text.hpp"

namespace {

using nmb::kEllipsis;

// Widths derived from the bytes: ASCII 1, a non-ASCII lead byte 2, continuation bytes
// 0, so a text measures the sum of its parts. `wide_ascii` makes some letters wider.
float Measure(std::string_view text, unsigned wide_ascii) {
    float width = 0;
    for (unsigned char c : text) {
        if (c < 0x80) {
            width += (wide_ascii != 0 && c % wide_ascii == 0) ? 3 : 1;
        } else if ((c & 0xC0) != 0x80) {
            width += 2;
        }
    }
    return width;
}

// Length of the character at `pos`: a valid UTF-8 sequence, or else one byte.
std::size_t CharSize(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t size = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                                : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (size == 1 || pos + size > text.size()) return 1;
    return nmb::IsValidUtf8(text.substr(pos, size)) ? size : 1;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckWrap(std::string_view text, float max_width, bool break_long_words, const nmb::MeasureTextFn& measure) {
    const std::vector<std::string> lines = nmb::WrapText(text, 12, 400, max_width, break_long_words, measure);
    std::string joined;
    std::size_t feeds = 0;
    std::string without_feeds;
    for (char c : text) {
        if (c == '\n') {
            ++feeds;
        } else {
            without_feeds += c;
        }
    }
    Check(lines.size() >= feeds + 1);
    for (const std::string& line : lines) {
        Check(line.find('\n') == std::string::npos);
        joined += line;
        if (measure(line, 12, 400) <= max_width) continue;
        // Too wide: only a single character (breaking long words) or a single piece.
        if (break_long_words) {
            Check(!line.empty() && CharSize(line, 0) == line.size());
        } else {
            Check(nmb::BreakPieces(line).size() == 1);
        }
    }
    Check(joined == without_feeds);
}

void CheckEllipsizeEnd(std::string_view text, float max_width, const nmb::MeasureTextFn& measure) {
    const std::string out = nmb::EllipsizeEnd(text, 12, 400, max_width, measure);
    if (measure(text, 12, 400) <= max_width) {
        Check(out == text);
        return;
    }
    Check(out.ends_with(kEllipsis));
    const std::string_view prefix = std::string_view(out).substr(0, out.size() - kEllipsis.size());
    Check(text.starts_with(prefix));
    Check(out == kEllipsis || measure(out, 12, 400) <= max_width);
    // The prefix is as long as it can be.
    if (prefix.size() < text.size()) {
        std::string longer(text.substr(0, prefix.size() + CharSize(text, prefix.size())));
        longer.append(kEllipsis);
        Check(measure(longer, 12, 400) > max_width);
    }
}

void CheckEllipsizePath(std::string_view text, float max_width, const nmb::MeasureTextFn& measure) {
    const std::string out = nmb::EllipsizePathMiddle(text, max_width, measure);
    const std::size_t slash = text.rfind('\\');
    if (slash == std::string_view::npos) {
        Check(out == nmb::EllipsizeEnd(text, 12, 400, max_width, measure));
        return;
    }
    if (measure(text, 12, 400) <= max_width) {
        Check(out == text);
        return;
    }
    Check(out == kEllipsis || measure(out, 12, 400) <= max_width);
    std::string tail(kEllipsis);
    tail.append(text.substr(slash));
    if (out.ends_with(tail)) {
        Check(text.starts_with(std::string_view(out).substr(0, out.size() - tail.size())));
    } else {
        Check(out == nmb::EllipsizeEnd(tail, 12, 400, max_width, measure));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 4096) return 0;
    const float max_width = static_cast<float>(data[0] % 64) + (data[0] >= 192 ? 0.5f : 0.0f);
    const unsigned wide_ascii = data[1] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const nmb::MeasureTextFn measure = [wide_ascii](std::string_view t, float, std::uint16_t) {
        return Measure(t, wide_ascii);
    };
    CheckWrap(text, max_width, true, measure);
    CheckWrap(text, max_width, false, measure);
    CheckEllipsizeEnd(text, max_width, measure);
    CheckEllipsizePath(text, max_width, measure);
    return 0;
}
