// The machine-check stage of a run as a pure decision over what was measured.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "checks/machine.hpp"
#include "pipeline/worker_message.hpp"
#include "stats/events.hpp"

namespace nmb {

// The processor stage: the verdict after the proceed-anyway override and the
// log line, which shows the verdict before it.
struct CpuStage {
    MachineVerdict verdict = MachineVerdict::Ok;
    std::string log_line;
};
CpuStage JudgeCpu(const CpuFacts& facts, bool proceed_without_virtualization);

// What the disk and memory queries gave.
struct ResourceFigures {
    std::expected<DiskReport, std::string> data_disk;
    // Not asked when the data folder's report failed.
    std::optional<std::expected<DiskReport, std::string>> download_disk;
    std::uint64_t usable_mb = 0;
    std::uint64_t installed_mb = 0;
};

struct ResourceStage {
    std::vector<std::string> query_log;  // failed free-space queries, logged with the disk check
    bool disk_passed = true;
    bool memory_passed = true;
    std::optional<WorkerMessage> stop;  // NotEnoughSpace or InsufficientRam
    std::string stop_log;               // with `stop`: logged after the check events
};

// A failed free-space query skips the space check; a shortage wins over low
// memory; memory is judged only when `memory_check` is on.
ResourceStage JudgeResources(std::uint64_t download_bytes, const ResourceFigures& figures, bool memory_check);

// The check events, in order: mi_checks_os_passed (always), mi_checks_ram_passed
// (memory judged and passed), mi_checks_disk_space_passed (disk passed),
// mi_checks_passed (disk passed and memory passed or not judged).
std::vector<StatEvent> CheckStageStats(bool memory_check, std::string_view os_version, std::uint64_t usable_mb,
                                       bool memory_passed, bool disk_passed);

}  // namespace nmb
