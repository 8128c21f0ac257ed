/*
 * Looks up the installed Visual C++ runtimes in the registry for the statistics. SendRuntimeStats
 * hands ProbeRuntime to SendRuntimeReport as a callback that takes an architecture, and does
 * nothing when no statistics context exists.
 */
#include "base/format.hpp"
#include "stats/runtime.hpp"
#include "win/base/wide.hpp"
#include "win/stats/stats_win.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {

namespace {

RuntimeInfo ProbeRuntime(std::string_view arch) {
    const std::string key = Format("SOFTWARE\\WOW6432Node\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\{}", arch);
    DWORD installed = 0;
    DWORD size = sizeof installed;
    LSTATUS status = ::RegGetValueW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), L"Installed", RRF_RT_REG_DWORD, nullptr,
                                    &installed, &size);
    RuntimeInfo info;
    // A missing key, a value that is not a DWORD and any number but 1 all count as not installed.
    if (status != ERROR_SUCCESS || installed != 1) return info;
    info.installed = true;
    // An unreadable version leaves the runtime reported as installed, with an empty version.
    info.version = ReadRegistryString(HKEY_LOCAL_MACHINE, key, "Version").value_or("");
    return info;
}

}  // namespace

void SendRuntimeStats() {
    StatsContext* context = CurrentStats();
    if (!context) return;
    SendRuntimeReport(*context, ProbeRuntime);
}

}  // namespace nmb::win
