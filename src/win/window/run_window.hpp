// The installer window and its message loop.
#pragma once

#include <memory>
#include <optional>

#include "run/notice.hpp"
#include "run/run_context.hpp"
#include "ui/model.hpp"

namespace nmb::win {

// Normal run: (context, model, no notice) shows the main window with the model's
// screen. Notice run: (nothing, nothing, notice) shows the notice alone.
// Returns only after the message loop ended, with the exit code the last Quit
// stored (-1 when none was stored or the main window could not be created).
int RunWindow(std::shared_ptr<const RunContext> context, std::optional<UiModel> model,
              std::optional<Notice> notice, const UiSettings& settings);

}  // namespace nmb::win
