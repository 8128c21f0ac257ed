// Runs one pipeline worker for real, for the end-to-end tests: the machine
// checks, the CDN lookup against the given services, both downloads and the
// hand-off. Each WorkerMessage is printed on its own line as "message <text>".
//
//   pipeline_driver --pins FILE --data-folder DIR [--campaign KEY] [--proceed]
//                   [--cloud URL] [--delegate URL] [--cdn URL] [--stats]
//                   [--no-memory-check] [--free LABEL=BYTES]...
//                   [--no-local-app-data] [--no-temp]
//
// --stats starts the statistics sender (country lookup on the cloud URL) so the
// hand-off waits for a real country; without it the country is empty.
// --free replaces the free bytes that the real query gave for that drive label,
// for the space rules on drives Wine cannot make small.
// --no-local-app-data and --no-temp make the local application data folder and
// the temporary folder unknown, as when the system cannot resolve them.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "manifest/pins.hpp"
#include "pipeline/worker_message.hpp"
#include "stats/stats.hpp"
#include "win/base/wide.hpp"
#include "win/checks/machine_win.hpp"
#include "win/pipeline/pipeline.hpp"
#include "win/run/run_log.hpp"
#include "win/stats/stats_win.hpp"
#include "win/sys/system.hpp"
#include "../../support/read_file.hpp"

namespace {

class PrintingSink final : public nmb::WorkerMessageSink {
public:
    void send(nmb::WorkerMessage message) override {
        std::printf("message %s\n", nmb::WorkerMessageText(message).c_str());
        std::fflush(stdout);
    }
};

int Usage(const char* why) {
    std::fprintf(stderr, "pipeline_driver: %s\n", why);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(nmb::win::Narrow(argv[i]));

    std::string pins_file, data_folder, campaign;
    bool proceed = false, with_stats = false, memory_check = true, local_app_data = true;
    nmb::win::PipelineEnvironment environment = nmb::win::ProductPipelineEnvironment();
    std::map<std::string, std::uint64_t> free_override;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
        if (a == "--pins") pins_file = value();
        else if (a == "--data-folder") data_folder = value();
        else if (a == "--campaign") campaign = value();
        else if (a == "--proceed") proceed = true;
        else if (a == "--cloud") environment.cloud_base = value();
        else if (a == "--delegate") environment.delegate_base = value();
        else if (a == "--cdn") environment.default_cdn_base = value();
        else if (a == "--stats") with_stats = true;
        else if (a == "--no-memory-check") memory_check = false;
        else if (a == "--no-local-app-data") local_app_data = false;
        else if (a == "--no-temp") environment.temp_folder = [] { return std::optional<std::string>(); };
        else if (a == "--free") {
            const std::string spec = value();
            const std::size_t eq = spec.find('=');
            auto bytes = eq == std::string::npos ? std::nullopt : nmb::ParseU64(spec.substr(eq + 1));
            if (!bytes) return Usage("--free takes LABEL=BYTES");
            free_override[spec.substr(0, eq)] = *bytes;
        } else {
            return Usage("unknown argument");
        }
    }
    if (pins_file.empty() || data_folder.empty()) return Usage("--pins and --data-folder are required");

    auto pins = nmb::ParsePins(nmb::test::ReadWholeFile(pins_file).value_or(""));
    if (!pins) {
        std::fprintf(stderr, "pins: %s\n", pins.error().c_str());
        return 3;
    }

    const std::optional<std::string> log_path = nmb::win::OpenRunLog();
    std::printf("log %s\n", log_path.value_or("").c_str());
    std::fflush(stdout);

    if (!free_override.empty()) {
        environment.disk_report = [free_override](std::string_view path) {
            auto report = nmb::win::disk_report(path);
            if (report) {
                if (auto it = free_override.find(report->label); it != free_override.end()) {
                    report->free_bytes = it->second;
                }
            }
            return report;
        };
    }

    if (with_stats) {
        nmb::StatsValues values;
        values.product_version = pins->version;
        values.os_version = nmb::win::WindowsVersionText();
        values.image = pins->image;
        values.campaign_hash = campaign;
        values.stats_base = environment.cloud_base;
        values.host_override = nmb::win::ReadStatsHostOverride();
        values.log_path = log_path;
        values.log = [](std::string_view line) { nmb::win::LogLine(line); };
        nmb::StatsPlatform platform = nmb::win::WindowsStatsPlatform();
        platform.bases = nmb::StatsBases{environment.cloud_base, environment.delegate_base};
        nmb::StartStats(std::move(values), std::move(platform));
        // The window posts the launch on its first paint; the country lookup comes with it.
        nmb::PostLaunchIfReady();
    }

    nmb::RunContext context;
    context.pins = std::move(*pins);
    if (local_app_data) context.user_data_folder = nmb::win::KnownFolder(nmb::win::KnownFolderId::LocalAppData);
    context.campaign_key = campaign;
    context.tags.memory_check = memory_check;

    PrintingSink sink;
    nmb::win::RunPipelineWith(context, data_folder, proceed, sink, environment);

    if (with_stats) nmb::StopStats();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
