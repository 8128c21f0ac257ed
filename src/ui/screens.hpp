// The main window's picture: a Frame on the 660 x 440 logical canvas, rebuilt from
// the model on every paint.
#pragma once

#include <cstdint>
#include <optional>

#include "look/text.hpp"
#include "run/run_context.hpp"
#include "ui/frame.hpp"
#include "ui/model.hpp"

namespace nmb {

inline constexpr float kCanvasWidth = 660;
inline constexpr float kCanvasHeight = 440;
// What the Folder screen says the install needs.
inline constexpr std::uint64_t kRequiredSpaceMb = 5120;

// What the main window keeps beside the model and shows.
struct ScreenState {
    std::optional<std::uint64_t> minutes_left;  // of the progress estimator; nothing while calculating
    std::optional<std::uint64_t> free_mb;    // the data folder's drive, on the Folder screen
    MouseView mouse;
};

Frame BuildMainFrame(const UiModel& model, const ScreenState& state, const UiSettings& settings,
                     const MeasureTextFn& measure);

// The picture across the top of the main window at `stage`: the frame's first
// and largest picture, known before any text is measured.
draw::Image HeroPicture(Stage stage);

// The percentage text of the download screens: done / total with two decimals in
// the locale's form, or zero in that form while the total is unknown.
std::string DownloadPercentText(std::uint64_t done, std::uint64_t total, const NumberFormat& format);

}  // namespace nmb
