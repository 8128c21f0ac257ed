/*
 * Turns a drawn Frame into a list of Finding records, and each record into one line of text.
 * CheckFrame measures the Text commands once, keeps their drawn boxes in a list and runs the
 * per-text, line-end and pairwise comparisons over that list. CheckIsolation and CheckPictures
 * walk the commands themselves, one for Text and the other for Image. The index in a finding
 * counts the commands its check works on, so it is not a position in frame.commands. No state is
 * kept between calls, so the checks can run in any order.
 */
#include "gallery/checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"

namespace nmb::gallery {

namespace {

// Every comparison with it is a strict "greater than", so exactly 0.5 still passes. CheckPictures
// applies it to device pixels, the other checks to logical ones.
constexpr float kTolerance = 0.5f;

float Right(const Rect& r) { return r.x + r.width; }
float Bottom(const Rect& r) { return r.y + r.height; }

// How far `inner` reaches out of `outer` on its worst side (0 when inside).
float Overhang(const Rect& inner, const Rect& outer) {
    // Each term is positive only when that side sticks out. For an inner box from 10 to 110 in an
    // outer one from 0 to 100, the right side gives 10 and the left -10, so the result is 10.
    return std::max({outer.x - inner.x, Right(inner) - Right(outer), outer.y - inner.y, Bottom(inner) - Bottom(outer),
                     0.0f});
}

std::string Hex(char32_t c) {
    // Four digits are the minimum, not the limit; even a full 32-bit value gives ten characters
    // and the terminator, which fits.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// Where a text of the measured width starts in its rectangle.
float AlignedLeft(const draw::Text& text, float measured_width) {
    switch (text.align) {
        // A text wider than its rectangle starts to the left of it: at x 100, width 200 and a
        // measured 240, the start is 100 - 20 = 80.
        case draw::Align::Centre: return text.rect.x + (text.rect.width - measured_width) * 0.5f;
        case draw::Align::Right: return Right(text.rect) - measured_width;
        case draw::Align::Left: break;
    }
    return text.rect.x;
}

// A text with its measurements. The command points into the frame, which must outlive the list.
// The width is the full measured one, while the extent may already be cut by the clip.
struct PlacedText {
    const draw::Text* command;
    Rect extent;
    float width;
};

// Characters that lay out without a glyph of their own: the word mark, the direction
// marks and the isolates.
bool IsFormat(char32_t c) {
    // U+200B, the mark of a Thai word end, is in the first range, so Visible drops it and
    // LineEndFault has to look for it in the raw text.
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
bool IsSpace(char32_t c) { return c == U' ' || c == 0x00A0 || c == 0x202F; }
bool IsThai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }
bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool IsArabic(char32_t c) { return c >= 0x0600 && c <= 0x06FF; }
// A letter of a unit or word after a number: a Latin letter, or any character from
// U+00C0 on that is not a blank, a format character or punctuation (general and
// CJK punctuation, full-width forms).
bool IsLetter(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return true;
    // ASCII digits and signs such as % lie below U+00C0 and end here, so "50" before "%" is not
    // taken for a number before a word.
    if (c < 0x00C0 || IsFormat(c) || IsSpace(c)) return false;
    const bool punctuation = (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
    return !punctuation;
}

std::u32string CodePoints(std::string_view text) {
    std::u32string out;
    // The loop has no step of its own: it ends because DecodeUtf8 moves pos past each character it
    // reads.
    for (std::size_t pos = 0; pos < text.size();) out.push_back(DecodeUtf8(text, pos));
    return out;
}

// The text without format characters and, at the end, blanks: what a reader sees
// of it.
std::u32string Visible(std::string_view text, bool trim_end) {
    // Format characters are dropped before the end is trimmed, so a blank followed by a direction
    // mark still counts as a trailing blank.
    std::u32string out;
    for (char32_t c : CodePoints(text)) {
        if (!IsFormat(c)) out.push_back(c);
    }
    while (trim_end && !out.empty() && IsSpace(out.back())) out.pop_back();
    return out;
}

bool EndsWith(const std::u32string& text, std::u32string_view tail) {
    // The size test must come first: with a longer tail the unsigned subtraction would wrap and
    // substr would throw.
    return text.size() >= tail.size() && std::u32string_view(text).substr(text.size() - tail.size()) == tail;
}

// What is wrong with a line end between `before` and `after`, if anything.
std::optional<FindingKind> LineEndFault(std::string_view before, std::string_view after) {
    // Only the end of the first line is trimmed. A blank that opens the next line stays, and then
    // none of the rules below match.
    const std::u32string a = Visible(before, true);
    const std::u32string b = Visible(after, false);
    // The calls of back() and front() below need at least one character on each side.
    if (a.empty() || b.empty()) return std::nullopt;
    // The product name, and a release with its number.
    if ((EndsWith(a, U"Nimbra") && b.starts_with(U"Desktop")) || (EndsWith(a, U"Android") && IsDigit(b.front()))) {
        return FindingKind::SplitName;
    }
    // A number and the unit or word that counts with it.
    if (IsDigit(a.back()) && IsLetter(b.front())) return FindingKind::SplitName;
    // Thai: a line may end only where a word ends, at its mark (or a blank).
    const std::u32string raw = CodePoints(before);
    // This asks the raw text because Visible has taken both the mark and the blank out of `a`;
    // asking `a` would report every break between two Thai characters.
    if (IsThai(a.back()) && IsThai(b.front()) && !(raw.ends_with(U'\u200B') || raw.ends_with(U' '))) {
        return FindingKind::ThaiMidWord;
    }
    return std::nullopt;
}

}  // namespace

Rect DrawnExtent(const draw::Text& text, float measured_width) {
    Rect extent{text.rect.x, text.rect.y, measured_width, text.rect.height};
    extent.x = AlignedLeft(text, measured_width);
    if (text.clip) {
        const float left = std::max(extent.x, text.clip->x);
        const float right = std::min(Right(extent), Right(*text.clip));
        const float top = std::max(extent.y, text.clip->y);
        const float bottom = std::min(Bottom(extent), Bottom(*text.clip));
        // A text wholly outside its clip would get a negative size; the clamp makes it 0, and such
        // a box can't overlap another. For an extent from 80 to 320 and a clip from 100 to 300,
        // the result starts at 100 and is 200 wide.
        extent = Rect{left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)};
    }
    return extent;
}

std::vector<Finding> CheckFrame(const Frame& frame, const MeasureTextFn& measure,
                                const MissingGlyphsFn& missing_glyphs) {
    std::vector<Finding> findings;
    // Empty texts get an entry too, so that an index into this list equals the text index that
    // findings report.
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
            // The stored extent is already cut and can't show what was lost, so the uncut box is
            // rebuilt here. Running from 80 to 320 against a clip from 100 to 300, it is 20 over
            // on both sides, and the larger side is reported, not the sum.
            const Rect unclipped{AlignedLeft(command, t.width), command.rect.y, t.width, command.rect.height};
            wider = std::max(command.clip->x - unclipped.x, Right(unclipped) - Right(*command.clip));
        } else {
            wider = t.width - command.rect.width;
        }
        if (wider > kTolerance) findings.push_back({FindingKind::WiderThanRect, i, 0, wider, command.text});

        // Uses the cut extent: what the clip hides is never drawn, so it can't leave the panel or
        // the window.
        const float out = Overhang(t.extent, bounds);
        if (out > kTolerance) {
            findings.push_back({dialog ? FindingKind::OutOfPanel : FindingKind::OutOfCanvas, i, 0, out, command.text});
        }

        // A label drawn on a clickable item stays on it.
        const float cx = command.rect.x + command.rect.width * 0.5f;
        const float cy = command.rect.y + command.rect.height * 0.5f;
        for (const HitItem& hit : frame.hits) {
            if (!Contains(hit.rect, cx, cy)) continue;
            // The item's own top and height are put in, which makes the vertical terms 0; only
            // running out to the left or right counts.
            const float beyond = Overhang(Rect{t.extent.x, hit.rect.y, t.extent.width, hit.rect.height}, hit.rect);
            if (beyond > kTolerance) findings.push_back({FindingKind::OutOfButton, i, 0, beyond, command.text});
            // Only the first item that contains the centre is compared, so the order of frame.hits
            // decides where items overlap.
            break;
        }

        // An empty std::function tests false, so a caller that has no glyph coverage can pass one
        // to skip this check.
        if (missing_glyphs) {
            const std::u32string missing = missing_glyphs(command.text, command.size, command.weight);
            if (!missing.empty()) {
                std::string list;
                for (char32_t c : missing) list += (list.empty() ? "" : " ") + Hex(c);
                findings.push_back({FindingKind::MissingGlyph, i, 0, 0, list + " in " + command.text});
            }
        }
    }

    // Line ends of wrapped paragraphs.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        const draw::Text& a = *texts[i].command;
        const draw::Text& b = *texts[i + 1].command;
        // Paragraph lines are recognised by geometry alone: at size 15 the next rectangle must
        // start 19.95 lower. The factor must match the line step of the layout, or no pair
        // qualifies and the line ends go unchecked.
        const bool next_line = a.size == b.size && a.weight == b.weight &&
                               std::abs(b.rect.y - a.rect.y - 1.33f * a.size) < 0.01f;
        if (!next_line) continue;
        if (const auto fault = LineEndFault(a.text, b.text)) {
            findings.push_back({*fault, i, i + 1, 0, a.text + " | " + b.text});
        }
    }

    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const Rect& a = texts[i].extent;
            const Rect& b = texts[j].extent;
            if (texts[i].command->text.empty() || texts[j].command->text.empty()) continue;
            // Both values are negative when the boxes lie apart and 0 when they touch. Boxes from
            // 10 to 60 and from 55 to 100 share 60 - 55 = 5, and that width is what the finding
            // reports.
            const float w = std::min(Right(a), Right(b)) - std::max(a.x, b.x);
            const float h = std::min(Bottom(a), Bottom(b)) - std::max(a.y, b.y);
            if (w > kTolerance && h > kTolerance) {
                findings.push_back({FindingKind::Overlap, i, j, w, texts[i].command->text + " / " + texts[j].command->text});
            }
        }
    }
    return findings;
}

std::vector<Finding> CheckIsolation(const Frame& frame, const std::vector<std::string>& values) {
    std::vector<Finding> findings;
    std::size_t index = 0;
    for (const DrawCommand& command : frame.commands) {
        const auto* text = std::get_if<draw::Text>(&command);
        if (!text) continue;
        // Counted before the Arabic test, so skipped texts still take a number and the index
        // agrees with the one from CheckFrame.
        const std::size_t i = index++;
        const std::u32string chars = CodePoints(text->text);
        if (std::none_of(chars.begin(), chars.end(), IsArabic)) continue;
        for (const std::string& value : values) {
            // An empty string is found at every position, so it would be reported wherever the
            // text is not isolated.
            if (value.empty()) continue;
            for (std::size_t at = text->text.find(value); at != std::string::npos; at = text->text.find(value, at + 1)) {
                // Counted anew from the start of the text for each occurrence. A closing mark
                // without an opening one is ignored, so it can't push the depth below 0 and cancel
                // a later opening mark.
                int depth = 0;
                for (char32_t c : CodePoints(std::string_view(text->text).substr(0, at))) {
                    if (c >= 0x2066 && c <= 0x2068) ++depth;
                    if (c == 0x2069 && depth > 0) --depth;
                }
                if (depth == 0) {
                    findings.push_back({FindingKind::NotIsolated, i, 0, 0, value + " in " + text->text});
                    // One finding for each value and text is enough; the remaining values are
                    // still searched.
                    break;
                }
            }
        }
    }
    return findings;
}

std::vector<Finding> CheckPictures(const Frame& frame, float scale) {
    std::vector<Finding> findings;
    std::size_t index = 0;
    for (const DrawCommand& command : frame.commands) {
        const auto* image = std::get_if<draw::Image>(&command);
        // An image without an asset has no source size to compare, and it takes no index either.
        if (!image || !image->asset) continue;
        const std::size_t i = index++;
        const Rect source = image->source.value_or(
            Rect{0, 0, static_cast<float>(image->asset->width), static_cast<float>(image->asset->height)});
        // A source 24 wide drawn at 16 logical pixels passes at scale 1.5 (24 - 24 = 0) and is 8
        // over at scale 2.
        const float over = std::max(image->dest.width * scale - source.width, image->dest.height * scale - source.height);
        if (over > kTolerance) {
            // The casts cut off decimals, so 0.5 is added to the drawn size to round it: 31.6 is
            // shown as 32.
            findings.push_back({FindingKind::Upscaled, i, 0, over,
                                Format("{} {}x{} drawn at {}x{}", image->asset->name, Decimal(static_cast<std::int64_t>(source.width)),
                                       Decimal(static_cast<std::int64_t>(source.height)),
                                       Decimal(static_cast<std::int64_t>(image->dest.width * scale + 0.5f)),
                                       Decimal(static_cast<std::int64_t>(image->dest.height * scale + 0.5f)))});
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
        case FindingKind::SplitName: return "splits a name or a number from its unit at the line end";
        case FindingKind::ThaiMidWord: return "ends a Thai line inside a word";
        case FindingKind::NotIsolated: return "has a value without isolate marks";
        case FindingKind::Upscaled: return "is drawn larger than its source";
    }
    // Reached only by a value outside the enumerators. As the switch has no default, a compiler
    // can warn when a new kind lacks its name.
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
            // The detail is already a list of code points followed by the text, so it is not
            // quoted as a whole.
            return Format("{} {} text {}: has no glyph for {}", language, screen, finding.text, finding.detail);
        case FindingKind::Upscaled:
            return Format("{} {} picture {}: {}: {}", language, screen, finding.text, FindingKindName(finding.kind),
                          finding.detail);
        case FindingKind::SplitName:
        case FindingKind::ThaiMidWord:
        case FindingKind::NotIsolated:
            return Format("{} {} text {}: {}: {}", language, screen, finding.text, FindingKindName(finding.kind),
                          Quoted(finding.detail));
        // Serves the four kinds that measure a distance past a limit. A new kind without a measure
        // needs its own case, or it prints "by 0.0 px" here.
        default:
            return Format("{} {} text {} {}: {} by {} px", language, screen, finding.text, Quoted(finding.detail),
                          FindingKindName(finding.kind), amount);
    }
}

}  // namespace nmb::gallery
