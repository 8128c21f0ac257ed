// Opening a web page in the user's browser. The installer runs elevated; a
// browser started from it would run elevated too. So the page is opened by the
// desktop's own shell (Explorer, running as the signed-in user), and only when
// that cannot be reached by ShellExecuteW from this process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nmb::win {

enum class UrlWay {
    DesktopShell,  // the desktop's IShellDispatch2::ShellExecute: unelevated
    OwnProcess,    // ShellExecuteW of this process: as elevated as the installer
};

// Opens the URL (results are ignored: the user sees what happened) and gives the
// way it went; logs that way through `log` the first time (UrlWayLine). Called on
// the UI thread only.
UrlWay OpenUrlAsUser(const std::string& url, const std::function<void(std::string_view)>& log);

// The line to log for a way of opening links: only when it differs from the
// way last logged (so once in a run, unless the desktop's shell comes or goes).
std::optional<std::string> UrlWayLine(UrlWay way, const std::string& why, std::optional<UrlWay>& last_logged);

}  // namespace nmb::win
