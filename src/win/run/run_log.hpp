// The process-wide run log: one file per run, one line per message, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nmb::win {

// Creates <local app data>\Nimbra_vanta\logs\microinstaller-....log and installs it;
// returns its full path, or nothing when no file could be made.
std::optional<std::string> OpenRunLog();

// Appends one time-stamped line; dropped while no log file is installed.
void LogLine(std::string_view text);

}  // namespace nmb::win
