// A small Windows program that runs the statistics sender for real (WinHTTP,
// the run log, the registry) against the local stand-in services, for the
// end-to-end tests. Usage:
//   stats_driver <scenario> cloud=<url> delegate=<url> [mode=<install mode text>] [old=<version>]
// It prints "log <path>" first. Scenarios: events, quiet, second, runtime, crash, crash-av, throw,
// crash-av-logging (an access violation while the thread holds the run log's lock).
#include <windows.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "run/run_context.hpp"
#include "stats/events.hpp"
#include "stats/stats.hpp"
#include "win/run/run_log.hpp"
#include "win/stats/stats_win.hpp"
#include "win/sys/system.hpp"

using namespace nmb;

namespace {

// Keeps "not given" apart from "given but empty": "mode=" yields an empty string, while leaving it
// out yields nullopt. The install mode is handed on with that difference intact.
std::optional<std::string> Option(const std::map<std::string, std::string>& options, const std::string& name) {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

// The log is opened first, because its path has to be printed and the lines after it need a file.
// The values and the platform are complete before StartStats takes them over.
void Start(const std::map<std::string, std::string>& options, StatsClock::time_point launch) {
    std::optional<std::string> log_path = win::OpenRunLog();
    std::printf("log %s\n", log_path.value_or("").c_str());
    // Some scenarios end in a crash, which would lose buffered output; the flush gets the path to
    // the reader first.
    std::fflush(stdout);
    win::LogLine(Format("stats driver starting; log {}", OptionalForm(log_path)));

    win::MachineIdentity identity = win::LoadMachineIdentity(kProductVersion);
    StatsValues values;
    values.launch = launch;
    values.product_version = kProductVersion;
    values.os_version = win::WindowsVersionText();
    values.locale = win::UserLocaleName();
    values.hypervisor = win::HypervisorPresent();
    values.machine_id = identity.machine_id;
    values.version_machine_id = identity.version_machine_id;
    values.image = "Baklava64";
    values.old_product_version = Option(options, "old").value_or("");
    values.campaign_hash = "5f2a9c";
    values.install_mode_text = Option(options, "mode");
    values.stats_base = Option(options, "cloud").value_or("");
    values.host_override = win::ReadStatsHostOverride();
    values.log_path = log_path;
    values.log = [](std::string_view line) { win::LogLine(line); };

    StatsPlatform platform = win::WindowsStatsPlatform();
    // Replaces the platform's own base addresses with those from the command line; one that is not
    // given becomes an empty string.
    platform.bases = StatsBases{Option(options, "cloud").value_or(""), Option(options, "delegate").value_or("")};
    // Both objects are moved from here, so nothing below may read them.
    nmb::StartStats(std::move(values), std::move(platform));
    win::InstallFatalErrorHook();
}

// StopStats has to come before the post, since the late event is there to meet a stopped sender.
// The run log is still open at that point and takes the line about the drop.
int Finish() {
    StopStats();
    PostStat(Stat("mi_download_completed"));  // too late: dropped with a log line
    win::LogLine("exiting 0");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before the arguments are parsed, so the launch time covers the start-up work too.
    const auto launch = StatsClock::now();
    if (argc < 2) return 2;
    const std::string scenario = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::size_t eq = arg.find('=');
        if (eq != std::string::npos) options[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    Start(options, launch);

    if (scenario == "events") {
        PostLaunch(false);
        StatEvent os = Stat("mi_checks_os_passed");
        os.arg1 = win::WindowsVersionText();
        StatEvent failed = Stat("mi_download_failed");
        failed.comment = "http://127.0.0.1/a b: HTTP 404";
        failed.bytes_downloaded = "1024";
        // One batch with two repeated events, mi_license_agreed and failed, the latter with the
        // same comment and byte count both times.
        PostStats({Stat("mi_license_agreed"), Stat("mi_license_agreed"), os, failed, failed,
                   Stat("mi_vtx_disabled_popup_shown", kModeNoInstall)});
        PostStat(FailureStat("mi_closed", "downloading_failed", kCanceledByUser, "2048"));
        return Finish();
    }
    // Posts nothing while the sender runs; the only event is the late one in Finish.
    if (scenario == "quiet") return Finish();
    if (scenario == "second") {
        PostLaunch(true);
        return Finish();
    }
    if (scenario == "runtime") {
        // The runtime statistics run on their own thread, and the join lets them end before Finish
        // stops the sender.
        if (PostLaunchIfReady()) std::thread(win::SendRuntimeStats).join();
        return Finish();
    }
    if (scenario == "crash" || scenario == "crash-av" || scenario == "throw" || scenario == "crash-av-logging") {
        PostLaunch(false);
        // The worker starts only after this returns, so the crash comes after the launch event and
        // the wait for the country.
        AwaitCountry();
        std::thread worker([&] {
            if (scenario == "crash") FatalError("deliberate crash on a worker");
            // Nothing on the worker catches this, so it ends in std::terminate and never reaches
            // main.
            if (scenario == "throw") throw std::runtime_error("deliberate exception on a worker");
            // Volatile keeps the compiler from dropping the write through the null pointer, which
            // is what raises the access violation.
            volatile int* nowhere = nullptr;
            if (scenario == "crash-av-logging") win::WithRunLogLocked([&] { *nowhere = 1; });
            *nowhere = 1;
        });
        worker.join();
        return Finish();
    }
    return 2;
}
