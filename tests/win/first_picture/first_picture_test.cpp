// The main window's first picture drawn on threads of its own: what the window
// thread takes over must be, byte for byte, what drawing the same first frame on
// the window thread gives, with the frame it shows and the pictures already
// decoded and scaled, so that the first paint neither draws nor decodes again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "run/language.hpp"
#include "ui/screens.hpp"
#include "win/raster/raster.hpp"
#include "win/window/first_picture.hpp"

namespace nmb::win {
namespace {

struct Case {
    std::string name;
    Stage stage;
    bool upgrade;
    float scale;
    const char* locale;
};

UiModel ModelOf(const Case& c) {
    UiModel model = InitialUiModel("C:\\ProgramData\\Nimbra_vanta", "C:\\Program Files\\Nimbra_vanta", "android-15",
                                   22631, c.upgrade, std::nullopt);
    model.stage = c.stage;
    return model;
}

std::string FirstDifference(const Canvas& a, const Canvas& b) {
    const CanvasView x = a.view(), y = b.view();
    if (x.width != y.width || x.height != y.height) return "sizes differ";
    for (int row = 0; row < x.height; ++row) {
        for (int col = 0; col < x.width; ++col) {
            if (std::memcmp(x.at(col, row), y.at(col, row), 4) != 0) return std::to_string(col) + "," + std::to_string(row);
        }
    }
    return {};
}

TEST(FirstPicture, IsTheFirstFrameDrawnOnTheWindowThreadWithItsPicturesReady) {
    const std::vector<Case> cases = {
        {"Start", Stage::Start, false, 1, "en-US"},
        {"Start, upgrade, 1.5", Stage::Start, true, 1.5f, "de-DE"},
        {"Start, Arabic, 1.5", Stage::Start, false, 1.5f, "ar-EG"},
        {"Start, Thai, 2", Stage::Start, false, 2, "th-TH"},
        {"Folder, 1.25", Stage::Folder, false, 1.25f, "ja-JP"},
        {"CannotInstall (its own hero)", Stage::CannotInstall, false, 1, "en-US"},
        {"Downloading, 1.75", Stage::Downloading, false, 1.75f, "ar-EG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCurrentLanguage(LanguageForLocale(c.locale));
        const UiModel model = ModelOf(c);
        const UiSettings settings{"16.0.3.1018", NumberFormat{}, IsRightToLeft(CurrentLanguage())};

        WindowState state;
        state.scale = c.scale;
        FirstPicture::Start(model, settings, c.scale).HandOver(state);
        ASSERT_TRUE(state.drawing);
        ASSERT_TRUE(state.drawn_ahead);
        ASSERT_NE(state.picture.dc(), nullptr);

        auto context = CreateDrawingContext(c.scale);
        const Frame frame = BuildMainFrame(model, ScreenState{}, settings, MeasureWith(*context));
        Canvas expected = CreateCanvas(RoundToDevice(kCanvasWidth * c.scale), RoundToDevice(kCanvasHeight * c.scale));
        RepaintFrame(nullptr, frame, expected, *context);
        EXPECT_EQ(FirstDifference(state.picture, expected), "") << "the first differing pixel";
        EXPECT_TRUE(ChangedArea(*state.drawn_ahead, frame, c.scale, expected.width(), expected.height()).empty())
            << "the frame handed over is not the one drawn";

        // The hero is decoded once, on its own thread; the drawing thread decodes the others.
        std::vector<std::string_view> assets;
        for (const DrawCommand& command : frame.commands) {
            const auto* image = std::get_if<draw::Image>(&command);
            if (image && std::find(assets.begin(), assets.end(), image->asset->name) == assets.end()) {
                assets.push_back(image->asset->name);
            }
        }
        EXPECT_EQ(state.drawing->decode_attempts, assets.size() - 1);

        // Everything the first frame shows is decoded and scaled in the context
        // handed over: drawing the frame again with it neither decodes nor scales.
        const std::size_t decoded = state.drawing->decode_attempts, scaled = state.drawing->scale_runs;
        Canvas again = CreateCanvas(expected.width(), expected.height());
        RepaintFrame(nullptr, frame, again, *state.drawing);
        EXPECT_EQ(state.drawing->decode_attempts, decoded);
        EXPECT_EQ(state.drawing->scale_runs, scaled);
        EXPECT_EQ(FirstDifference(again, expected), "");
    }
    SetCurrentLanguage(0);
}

}  // namespace
}  // namespace nmb::win
