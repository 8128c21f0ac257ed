// The process-wide run log: one file per run, one line per message, any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nmb::win {

// Creates <local app data>\Nimbra_vanta\logs\microinstaller-....log and installs it;
// returns its full path, or nothing when no file could be made.
std::optional<std::string> OpenRunLog();

// Appends one time-stamped line; dropped while no log file is installed.
void LogLine(std::string_view text);

// Tells the log that a thread will never run again: it hit a fatal fault and
// waits for its report. A line is then dropped rather than waiting for the
// log's lock while that thread holds it (it may have faulted inside LogLine),
// so the report, which logs, cannot hang on it.
void RunLogThreadStopped(unsigned long thread_id);

// Runs `action` with the log's lock held, as LogLine holds it for its line.
void WithRunLogLocked(const std::function<void()>& action);

}  // namespace nmb::win
