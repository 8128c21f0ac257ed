// The layout checks over hand-made frames, and over the product's own layouts with a
// measure that lengthens one label on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "gallery/checks.hpp"
#include "gallery/screens.hpp"
#include "look/strings.hpp"
#include "run/language.hpp"
#include "ui/dialogs.hpp"
#include "ui/screens.hpp"

namespace nmb::gallery {
namespace {

// Every character is 6 logical pixels wide, whatever the size.
float SixEach(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        DecodeUtf8(text, pos);
        ++count;
    }
    return 6.0f * static_cast<float>(count);
}

const MeasureTextFn kSix = [](std::string_view text, float, std::uint16_t) { return SixEach(text); };

draw::Text Txt(std::string text, Rect rect, draw::Align align = draw::Align::Left, std::optional<Rect> clip = {}) {
    draw::Text t;
    t.text = std::move(text);
    t.rect = rect;
    t.align = align;
    t.clip = clip;
    return t;
}

Frame MainFrame(std::vector<draw::Text> texts, std::vector<HitItem> hits = {}) {
    Frame frame;
    frame.width = 660;
    frame.height = 440;
    for (auto& t : texts) frame.commands.push_back(std::move(t));
    frame.hits = std::move(hits);
    return frame;
}

struct FrameCase {
    const char* name;
    Frame frame;
    std::vector<FindingKind> kinds;  // in the order reported
    float overflow = 0;              // of the first finding
};

TEST(CheckFrame, FindsEachKindOfFaultAndNothingInATidyFrame) {
    Frame dialog = MainFrame({Txt("abcdef", Rect{40, 40, 36, 20}), Txt("abcdef", Rect{60, 100, 36, 20})});
    dialog.width = 200;
    dialog.height = 200;
    dialog.opaque = Rect{31, 31, 80, 80};

    const FrameCase cases[] = {
        {"tidy: lines that touch, a label inside its button, a clipped path inside its clip",
         MainFrame({Txt("abcd", Rect{10, 10, 24, 16}), Txt("abcd", Rect{10, 26, 24, 16}),
                    Txt("Go", Rect{100, 100, 60, 20}, draw::Align::Centre),
                    Txt("C:\\abc", Rect{200, 10, 40, 16}, draw::Align::Left, Rect{198, 10, 44, 16})},
                   {HitItem{UiEventKind::Install, Rect{95, 95, 70, 30}, true, true}}),
         {}},
        {"a label wider than its rectangle", MainFrame({Txt("abcdefghij", Rect{10, 10, 50, 16})}),
         {FindingKind::WiderThanRect}, 10},
        {"a centred label wider than its rectangle",
         MainFrame({Txt("abcdefghij", Rect{10, 10, 40, 16}, draw::Align::Centre)}), {FindingKind::WiderThanRect}, 20},
        {"a path that leaves its clip",
         MainFrame({Txt("C:\\abcdefgh", Rect{200, 10, 66, 16}, draw::Align::Left, Rect{198, 10, 44, 16})}),
         {FindingKind::WiderThanRect}, 24},
        {"two texts on top of each other",
         MainFrame({Txt("abcdef", Rect{10, 10, 36, 16}), Txt("abcdef", Rect{40, 20, 36, 16})}), {FindingKind::Overlap},
         6},
        {"a label that runs out of its button",
         MainFrame({Txt("abcdefghijklmn", Rect{100, 100, 84, 20})},
                   {HitItem{UiEventKind::Install, Rect{95, 95, 70, 30}, true, true}}),
         {FindingKind::OutOfButton}, 19},
        {"a text past the right edge of the window", MainFrame({Txt("abcdefghij", Rect{630, 10, 60, 16})}),
         {FindingKind::OutOfCanvas}, 30},
        {"a dialog text below its panel", dialog, {FindingKind::OutOfPanel}, 9},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Finding> found = CheckFrame(c.frame, kSix, nullptr);
        std::vector<FindingKind> kinds;
        for (const Finding& f : found) kinds.push_back(f.kind);
        EXPECT_EQ(kinds, c.kinds);
        if (!found.empty()) {
            EXPECT_NEAR(found[0].overflow, c.overflow, 1e-3);
        }
    }
}

TEST(CheckFrame, NamesTheCharactersThatNoFontOfTheChainHas) {
    const Frame frame = MainFrame({Txt("ok", Rect{10, 10, 12, 16}), Txt("a\u0E01b\u0E02", Rect{10, 40, 24, 16})});
    const MissingGlyphsFn no_thai = [](std::string_view text, float, std::uint16_t) {
        std::u32string missing;
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = DecodeUtf8(text, pos);
            if (c >= 0x0E00 && c <= 0x0E7F) missing.push_back(c);
        }
        return missing;
    };
    const std::vector<Finding> found = CheckFrame(frame, kSix, no_thai);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FindingKind::MissingGlyph);
    EXPECT_EQ(found[0].text, 1u);
    EXPECT_EQ(Describe(found[0], "th-TH", "start"), "th-TH start text 1: has no glyph for U+0E01 U+0E02 in a\u0E01b\u0E02");
}

// Two lines of one paragraph at size 12: the second one line height (15.96) lower.
Frame TwoLines(std::string first, std::string second, float step = 15.96f) {
    return MainFrame({Txt(std::move(first), Rect{10, 10, 600, 15.96f}), Txt(std::move(second), Rect{10, 10 + step, 600, 15.96f})});
}

// The line ends a reader stumbles over, from the texts as they were before names,
// amounts and Thai words were joined, and the same places as they are now.
TEST(CheckFrame, FindsNamesAndAmountsSplitAndThaiBrokenInsideAWord) {
    struct Case {
        const char* first;
        const char* second;
        std::vector<FindingKind> kinds;
    };
    const Case cases[] = {
        {"By continuing you agree to the Nimbra ", "Desktop Terms of Use", {FindingKind::SplitName}},
        {"requires at least 12 ", "GB of free disk space", {FindingKind::SplitName}},
        {"\u9700\u8981 C: \u9A71\u52A8\u5668\u4E0A\u81F3\u5C11\u6709 12 ", "GB \u53EF\u7528", {FindingKind::SplitName}},
        {"Cannot install Nimbra\u00A0Desktop Android ", "16 (Beta) 64-bit", {FindingKind::SplitName}},
        {"Nimbra\u00A0Desktop %1 64 ", "bit y\u00FCklenemiyor", {FindingKind::SplitName}},
        {"\u0E25\u0E2D\u0E07\u0E2D\u0E35\u0E01\u0E04", "\u0E23\u0E31\u0E49\u0E07", {FindingKind::ThaiMidWord}},  // ลองอีกค|รั้ง
        {"\u0E44\u0E21\u0E48\u0E15\u0E23\u0E07 64 \u0E1A\u0E34", "\u0E15", {FindingKind::ThaiMidWord}},           // 64 บิ|ต
        // As the table has them now: nothing to find.
        {"By continuing you agree to the ", "Nimbra\u00A0Desktop Terms of Use", {}},
        {"requires at least ", "12\u00A0GB of free disk space", {}},
        {"\u0E25\u0E2D\u0E07\u200B\u0E2D\u0E35\u0E01\u200B", "\u0E04\u0E23\u0E31\u0E49\u0E07\u200B", {}},
        {"\u0E2D\u0E35\u0E01 ", "\u0E04\u0E23\u0E31\u0E49\u0E07", {}},  // a blank ends a Thai word too
        {"Error code: ", "1603", {}},
        {"version 16.0.3.1018", "(Beta)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        std::vector<FindingKind> kinds;
        for (const Finding& f : CheckFrame(TwoLines(c.first, c.second), kSix, nullptr)) kinds.push_back(f.kind);
        EXPECT_EQ(kinds, c.kinds);
    }
    // Texts that do not continue each other are not a paragraph: another size, or
    // not one line lower.
    EXPECT_TRUE(CheckFrame(TwoLines("at least 12 ", "GB", 20), kSix, nullptr).empty());
    Frame sizes = TwoLines("at least 12 ", "GB");
    std::get<draw::Text>(sizes.commands[1]).size = 14;
    EXPECT_TRUE(CheckFrame(sizes, kSix, nullptr).empty());
}

TEST(CheckIsolation, FindsValuesOutsideIsolatesInRightToLeftTexts) {
    const std::string needs = "\u064A\u062A\u0637\u0644\u0628 ";  // an Arabic word and a blank
    struct Case {
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {needs + "12 \u0639\u0644\u0649 C:.", true},                              // as before
        {needs + "\u206612\u2069 \u0639\u0644\u0649 \u2066C:\u2069.", false},   // as now
        {needs + "\u206612\u2069 \u0639\u0644\u0649 C:.", true},                // one of them bare
        {needs + "\u2068C:\u2069", false},                                      // first-strong isolate
        {"on 12 C: now", false},                                                // no right-to-left letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Frame frame = MainFrame({Txt(c.text, Rect{10, 10, 600, 16})});
        EXPECT_EQ(!CheckIsolation(frame, {"12", "C:"}).empty(), c.found);
    }
}

// The product's own screens in every language: no name or amount split, Thai
// broken only at word ends, every Arabic value isolated.
TEST(AllScreens, NoSplitNamesThaiWordsWholeAndArabicValuesIsolated) {
    for (std::size_t language = 0; language < kLanguageCount; ++language) {
        SetCurrentLanguage(language);
        for (Screen screen : AllScreens()) {
            screen.settings.right_to_left = IsRightToLeft(language);
            const Frame frame = BuildScreen(screen, kSix);
            std::vector<Finding> found;
            for (const Finding& f : CheckFrame(frame, kSix, nullptr)) {
                if (f.kind == FindingKind::SplitName || f.kind == FindingKind::ThaiMidWord) found.push_back(f);
            }
            for (const Finding& f : CheckIsolation(frame, InsertedValues(screen, screen.settings.numbers))) {
                found.push_back(f);
            }
            for (const Finding& f : found) ADD_FAILURE() << Describe(f, kLanguageTags[language], screen.name);
        }
    }
    SetCurrentLanguage(0);
}

TEST(CheckPictures, FindsPicturesDrawnLargerThanTheirSource) {
    static const ImageAsset small{"small", {}, 14, 14};   // the old close cross
    static const ImageAsset twice{"twice", {}, 30, 30};
    static const ImageAsset hero{"hero", {}, 1320, 712};
    struct Case {
        const ImageAsset* asset;
        Rect dest;
        std::optional<Rect> source;
        float scale;
        bool found;
    };
    const Case cases[] = {
        {&small, Rect{624, 21, 15, 15}, std::nullopt, 1, true},
        {&small, Rect{624, 21, 14, 14}, std::nullopt, 1, false},
        {&twice, Rect{624, 21, 15, 15}, std::nullopt, 2, false},
        {&twice, Rect{624, 21, 15, 15}, std::nullopt, 2.25f, true},
        {&hero, Rect{1, 1, 658, 356}, Rect{0, 0, 1316, 712}, 2, false},  // a part of the picture
        {&hero, Rect{1, 1, 658, 356}, Rect{0, 0, 658, 356}, 1.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset->name);
        Frame frame = MainFrame({});
        frame.commands.push_back(draw::Image{c.asset, c.dest, c.source});
        const std::vector<Finding> found = CheckPictures(frame, c.scale);
        EXPECT_EQ(!found.empty(), c.found) << c.scale;
        for (const Finding& f : found) EXPECT_EQ(f.kind, FindingKind::Upscaled);
    }
}

// Every picture of every screen, in every mouse state the gallery draws, has the
// pixels for scales up to 2.
TEST(AllScreens, NoPictureIsDrawnLargerThanItsSource) {
    SetCurrentLanguage(0);
    for (float scale : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f}) {
        for (const Screen& screen : AllScreens()) {
            for (const Finding& f : CheckPictures(BuildScreen(screen, kSix), scale)) {
                ADD_FAILURE() << scale << ": " << Describe(f, "en-US", screen.name);
            }
        }
    }
}

TEST(Describe, GivesLanguageScreenTextIndexAndOverflow) {
    const Finding wide{FindingKind::WiderThanRect, 7, 0, 12.44f, "Jetzt installieren"};
    EXPECT_EQ(Describe(wide, "de-DE", "folder"),
              "de-DE folder text 7 \"Jetzt installieren\": wider than its rectangle by 12.4 px");
    const Finding overlap{FindingKind::Overlap, 2, 5, 3, "a / b"};
    EXPECT_EQ(Describe(overlap, "ja-JP", "start-install"), "ja-JP start-install text 2: overlaps text 5 by 3.0 px: \"a / b\"");
}

// A measure like the fake one that makes one label `extra` pixels longer.
MeasureTextFn Lengthening(std::string label, float extra) {
    return [label = std::move(label), extra](std::string_view text, float, std::uint16_t) {
        return SixEach(text) + (text == label ? extra : 0.0f);
    };
}

std::vector<Finding> FindingsOf(const Screen& screen, const MeasureTextFn& measure) {
    return CheckFrame(BuildScreen(screen, measure), measure, nullptr);
}

const Screen& Named(const std::vector<Screen>& all, std::string_view name) {
    for (const Screen& s : all) {
        if (s.name == name) return s;
    }
    ADD_FAILURE() << "no screen " << name;
    return all.front();
}

TEST(CheckFrame, ALengthenedLabelOfTheRealLayoutIsReportedWithItsOverflow) {
    SetCurrentLanguage(0);
    const std::vector<Screen> all = AllScreens();

    // The Folder screen gives "Install now" at most 122 - 10 pixels; 66 + 100 do not fit.
    const Screen& folder = Named(all, "folder");
    ASSERT_TRUE(FindingsOf(folder, kSix).empty());
    const std::vector<Finding> found = FindingsOf(folder, Lengthening("Install now", 100));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].kind, FindingKind::WiderThanRect);
    EXPECT_EQ(found[0].detail, "Install now");
    EXPECT_NEAR(found[0].overflow, 66 + 100 - 112, 1e-3);

    // The icon dialog's button label is centred on a 300-pixel button and runs out of it.
    const Screen& virt = Named(all, "virtualization-off");
    ASSERT_TRUE(FindingsOf(virt, kSix).empty());
    bool out_of_button = false;
    for (const Finding& f : FindingsOf(virt, Lengthening(std::string(LocalizedText(72)), 200))) {
        if (f.kind == FindingKind::OutOfButton && f.detail == LocalizedText(72)) {
            out_of_button = true;
            // 380 wide and 20 more for the link picture, centred in the 268 between the
            // button's paddings of 16: 50 out on the left.
            EXPECT_NEAR(f.overflow, (180 + 200 + 20 - 268) * 0.5f - 16, 1e-3);
        }
    }
    EXPECT_TRUE(out_of_button);
}

TEST(AllScreens, NamesAreUniqueFileNamesAndPopupsAndNoticesAreDrawnAsDialogs) {
    SetCurrentLanguage(0);
    std::vector<std::string> names;
    for (const Screen& s : AllScreens()) {
        EXPECT_EQ(std::count(names.begin(), names.end(), s.name), 0) << s.name;
        EXPECT_EQ(s.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << s.name;
        names.push_back(s.name);
        // A popup model that asks for no dialog would quietly show the main window instead.
        const Frame frame = BuildScreen(s, kSix);
        EXPECT_EQ(frame.opaque.has_value(), s.dialog || s.notice.has_value()) << s.name;
    }
}

}  // namespace
}  // namespace nmb::gallery
