// The pipeline worker: one install attempt from the machine checks through the
// CDN lookup, metadata.txt and both downloads to the hand-off to the full
// installer. Runs on its own thread; talks to the window only through the sink.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "checks/machine.hpp"
#include "pipeline/worker_message.hpp"
#include "run/run_context.hpp"
#include "win/base/handle.hpp"
#include "win/download/download.hpp"
#include "win/download/paths.hpp"
#include "win/pipeline/download_folder.hpp"

namespace nmb::win {

// What the worker asks of the outside world. The defaults are the product's:
// the build's endpoints, the "Host" registry value, the real machine and clock.
struct PipelineEnvironment {
    std::string cloud_base;
    std::string delegate_base;
    std::string default_cdn_base;
    std::function<std::optional<std::string>()> host_value;
    std::function<CpuFacts()> cpu_facts;
    std::function<std::expected<DiskReport, std::string>(std::string_view path)> disk_report;
    std::function<std::pair<std::uint64_t, std::uint64_t>()> memory_figures;  // (usable MB, installed MB)
    std::function<std::string()> os_version;
    std::function<void(std::uint32_t ms)> pause;  // between CDN lookup attempts
    Sleeper backoff;                              // between download attempts (empty: real)
    std::function<std::string()> country;         // the statistics sender's country lookup
    std::function<std::optional<std::string>()> temp_folder;  // GetTempPathW, for want of local app data
};

PipelineEnvironment ProductPipelineEnvironment();

// One run of the worker with the product's environment.
void run_pipeline(const RunContext& context, std::string data_folder, bool proceed_without_virtualization,
                  WorkerMessageSink& sink);

// The same with a given environment (the test driver narrows it).
void RunPipelineWith(const RunContext& context, std::string data_folder, bool proceed_without_virtualization,
                     WorkerMessageSink& sink, const PipelineEnvironment& environment);

// Opens a checked file for reading, sharing only with other readers (no
// writer, no deletion), not following a reparse point, and only when it is a
// file of its own (see OpenOwnFile). Errors: "{}: {}", "{} {reason}; refusing it".
std::expected<UniqueFile, std::string> OpenHeldForReading(std::string_view path);

// What the hand-off needs besides the held handles.
struct HandOff {
    std::string installer;
    std::string image_bundle;
    std::string data_folder;
    std::string download_folder;
    std::string campaign_key;
    std::function<std::string()> country;  // empty: the statistics sender's AwaitCountry
};

// Starts the full installer, waits for it, removes the downloads and reports
// HandedOff then InstallerExited, or LaunchFailed alone.
void hand_off(const HandOff& what, UniqueFile installer, UniqueFile image_bundle, FolderHandles folders,
              WorkerMessageSink& sink);

}  // namespace nmb::win
