// The installer window and its message loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "run/notice.hpp"
#include "run/run_context.hpp"

namespace nmb::win {

// What the first screen starts from (the initial user-interface model is built from it).
struct WindowStart {
    std::string data_folder;
    std::string install_folder;
    std::string image;
    bool update = false;
};

// Normal run: (context, start, no notice). Notice run: (nothing, nothing, notice).
// Returns only after the message loop ended, with the exit code the window stored
// (-1 when none was stored).
int RunWindow(std::shared_ptr<const RunContext> context, std::optional<WindowStart> start,
              std::optional<Notice> notice, const UiSettings& settings);

}  // namespace nmb::win
