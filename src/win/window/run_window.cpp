#include "win/window/run_window.hpp"

#include "win/run/run_log.hpp"

namespace nmb::win {

// The window layer is not part of this build yet: say where the run stops instead
// of pretending that anything was shown or installed.
int RunWindow(std::shared_ptr<const RunContext> context, std::optional<WindowStart>, std::optional<Notice> notice,
              const UiSettings&) {
    // A notice run ends with -1 whatever the user does, so it only misses the picture.
    if (!notice && context) {
        LogLine("installer window not built yet; stopping before the first screen");
    }
    return -1;
}

}  // namespace nmb::win
