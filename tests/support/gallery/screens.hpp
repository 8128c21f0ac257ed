// Every screen and dialog the installer can show, as named model values: the
// gallery draws each one in every language, and the layout checks run over them.
// Frames are built by the product's own layout (BuildMainFrame, PopupDialog,
// NoticeDialog, LayoutDialog) in the current display language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gallery/checks.hpp"
#include "run/notice.hpp"
#include "run/run_context.hpp"
#include "ui/screens.hpp"

namespace nmb::gallery {

struct Screen {
    std::string name;  // file-name safe, e.g. "downloading-stalled"
    UiModel model;
    ScreenState state;
    UiSettings settings;
    bool dialog = false;           // the model's popup dialog, not the main window
    std::optional<Notice> notice;  // a stand-alone notice dialog
};

// Start (install and update, short and long folder), Folder, Checking, Downloading
// (minutes left and stalled), Installing, CannotInstall, every popup of the dialog
// table in each of its forms, and both notices.
std::vector<Screen> AllScreens();

// The screen's picture, as the window or the dialog window would draw it.
Frame BuildScreen(const Screen& screen, const MeasureTextFn& measure);

// The values the screen puts into its messages, as they are written in them: the
// version, the sizes and minutes (grouped as `format` says), the drive, the memory,
// the error code and the image label.
std::vector<std::string> InsertedValues(const Screen& screen, const NumberFormat& format);

// Every check of one screen's frame drawn at `scale`: the layout checks, the
// isolation of its inserted values and the pictures' sizes.
std::vector<Finding> CheckScreen(const Screen& screen, const Frame& frame, float scale, const MeasureTextFn& measure,
                                 const MissingGlyphsFn& missing_glyphs);

}  // namespace nmb::gallery
