// The layout checks with the fonts, MeasureText and glyph coverage the window really
// has under Wine: every screen and dialog in every language (with its locale's
// numbers and direction) at scale 1 and 1.5 must pass, and a label lengthened on purpose must be reported with its overflow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gallery/checks.hpp"
#include "gallery/screens.hpp"
#include "gallery_win/render.hpp"
#include "look/strings.hpp"
#include "run/language.hpp"
#include "ui/dialogs.hpp"
#include "win/base/wide.hpp"

namespace nmb::gallery {
namespace {

TEST(LayoutChecks, EveryScreenInEveryLanguageAtScale1And15HasNoFinding) {
    std::vector<std::string> lines;
    std::size_t frames = 0;
    for (const float scale : {1.0f, 1.5f}) {
        for (std::size_t language = 0; language < kLanguageCount; ++language) {
            SetCurrentLanguage(language);
            const auto context = win::CreateDrawingContext(scale);
            const MeasureTextFn measure = win::MeasureWith(*context);
            const MissingGlyphsFn glyphs = GdiMissingGlyphs(*context);
            for (Screen screen : AllScreens()) {
                ++frames;
                screen.settings = LanguageSettings(language);
                for (const Finding& f : CheckScreen(screen, BuildScreen(screen, measure), scale, measure, glyphs)) {
                    lines.push_back((scale == 1 ? "scale 1: " : "scale 1.5: ") +
                                    Describe(f, kLanguageTags[language], screen.name));
                }
            }
        }
    }
    SetCurrentLanguage(0);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_TRUE(lines.empty()) << lines.size() << " finding(s) in " << frames << " frames:\n" << all;
}

// The locale's number format as GetLocaleInfoEx gives it (Wine's locale data here;
// Windows has the same separators and patterns for these locales).
TEST(LanguageSettings, ReadTheLocalesNumbersAndDirection) {
    struct Case {
        const char* tag;
        const char* decimal;
        const char* group;
        int percent_pattern;
        bool right_to_left;
    };
    const Case cases[] = {
        {"en-US", ".", ",", 1, false},
        {"de-DE", ",", ".", 0, false},
        {"tr-TR", ",", ".", 2, false},
        {"ar-EG", nullptr, nullptr, -1, true},
    };
    for (const Case& c : cases) {
        std::size_t language = 0;
        while (language < kLanguageCount && kLanguageTags[language] != c.tag) ++language;
        ASSERT_LT(language, kLanguageCount) << c.tag;
        const UiSettings settings = LanguageSettings(language);
        if (c.decimal) EXPECT_EQ(settings.numbers.decimal, c.decimal) << c.tag;
        if (c.group) EXPECT_EQ(settings.numbers.group, c.group) << c.tag;
        if (c.percent_pattern >= 0) EXPECT_EQ(settings.numbers.percent_pattern, c.percent_pattern) << c.tag;
        EXPECT_EQ(settings.numbers.groups, std::vector<unsigned>{3}) << c.tag;
        EXPECT_EQ(settings.right_to_left, c.right_to_left) << c.tag;
    }
}

TEST(LayoutChecks, ALengthenedIconDialogButtonLabelIsReportedWithItsOverflow) {
    SetCurrentLanguage(0);
    const auto context = win::CreateDrawingContext(1.5f);
    const MeasureTextFn measure = win::MeasureWith(*context);
    UiModel model;
    model.popup = Popup::Of(PopupKind::VirtualizationOff);
    DialogContent content = *PopupDialog(model);
    ASSERT_TRUE(CheckFrame(LayoutDialog(content, false, MouseView{}, measure), measure, nullptr).empty());

    content.buttons[0].label += " and restart the computer now";
    const std::string label = content.buttons[0].label;
    const std::vector<Finding> found = CheckFrame(LayoutDialog(content, false, MouseView{}, measure), measure, nullptr);
    // The label (size 14, weight 700) and the 20 pixels of the link picture are centred
    // in the 268 pixels between the 300-pixel button's paddings.
    const float expected = (measure(label, 14, 700) + 20 - 268) * 0.5f - 16;
    ASSERT_GT(expected, 1);
    const Finding* out = nullptr;
    for (const Finding& f : found) {
        if (f.kind == FindingKind::OutOfButton) out = &f;
        // Nothing else is reported of it but that it may also leave the panel.
        EXPECT_TRUE(f.kind == FindingKind::OutOfButton || f.kind == FindingKind::OutOfPanel)
            << Describe(f, "en-US", "virtualization-off");
        EXPECT_EQ(f.detail, label);
    }
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(out->overflow, expected, 0.01);
    const std::string line = Describe(*out, "en-US", "virtualization-off");
    EXPECT_NE(line.find("en-US virtualization-off text "), std::string::npos) << line;
    EXPECT_NE(line.find("runs out of its button by"), std::string::npos) << line;
}

TEST(GdiMissingGlyphs, FollowsTheFontLinksAndNamesWhatNoFontHas) {
    const auto context = win::CreateDrawingContext(1.0f);
    const MissingGlyphsFn missing = GdiMissingGlyphs(*context);
    struct Case {
        const char* name;
        const char* text;
        std::u32string lacking;
    };
    const Case cases[] = {
        {"Latin, Cyrillic and Vietnamese in the UI face", "Agree Согласен Đồng ý", U""},
        {"Chinese through the links", "同意并安装", U""},
        {"Japanese kana and punctuation through the links", "インストール、完了。", U""},
        {"Korean through the links", "동의 및 설치", U""},
        {"Thai through the links", "ยอมรับและติดตั้ง", U""},
        {"Arabic through the links", "الموافقة والتثبيت", U""},
        {"a narrow no-break space that no face has", "Continuer\u202F?", U"\u202F"},
        {"an unassigned code point, named once", "a\u0378b\u0378", U"\u0378"},
    };
    for (const std::uint16_t weight : {100, 400, 600, 700}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at weight " + std::to_string(weight));
            EXPECT_EQ(missing(c.text, 14, weight), c.lacking);
        }
    }
}

// The links must really be followed when GDI measures: an ideograph is one em wide,
// the box drawn for a missing glyph much narrower.
TEST(FontLinks, IdeographsAreMeasuredFullWidthAtEveryWeightTheWindowUses) {
    const auto context = win::CreateDrawingContext(1.0f);
    for (const std::uint16_t weight : {100, 400, 600, 700}) {
        EXPECT_NEAR(win::MeasureText(*context, "同意并安装", 20, weight), 100, 2) << "weight " << weight;
    }
}

// Wine shapes Arabic (right to left) and Thai (with its marks) only with the face
// itself, never with a linked one, so the UI faces must carry both scripts.
TEST(FontLinks, TheUiFacesThemselvesCarryArabicAndThai) {
    const auto context = win::CreateDrawingContext(1.0f);
    for (const std::uint16_t weight : {100, 400, 600, 700}) {
        for (const char* text : {"الموافقة والتثبيت", "ยอมรับและติดตั้ง"}) {
            const std::wstring units = win::Wide(text);
            std::vector<WORD> glyphs(units.size());
            HGDIOBJ old = SelectObject(context->memory_dc, win::GetFont(*context, 14, weight, false));
            ASSERT_NE(GetGlyphIndicesW(context->memory_dc, units.c_str(), static_cast<int>(units.size()), glyphs.data(),
                                       GGI_MARK_NONEXISTING_GLYPHS),
                      GDI_ERROR);
            SelectObject(context->memory_dc, old);
            for (std::size_t i = 0; i < units.size(); ++i) {
                EXPECT_NE(glyphs[i], 0xFFFF) << text << " character " << i << " at weight " << weight;
            }
        }
    }
}

}  // namespace
}  // namespace nmb::gallery
