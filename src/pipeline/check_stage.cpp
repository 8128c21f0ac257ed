/*
 * Turns measured facts about the processor, disks and memory into verdicts, log text and events,
 * without querying, logging or sending anything itself. JudgeCpu and JudgeResources are
 * independent of each other. The pass flags that JudgeResources sets match the parameters from
 * which CheckStageStats picks its events.
 */
#include "pipeline/check_stage.hpp"

#include "base/format.hpp"

namespace nmb {

CpuStage JudgeCpu(const CpuFacts& facts, bool proceed_without_virtualization) {
    const MachineVerdict verdict = verdict_for(facts);
    return CpuStage{ApplyProceedAnyway(verdict, proceed_without_virtualization), MachineChecksLine(facts, verdict)};
}

ResourceStage JudgeResources(std::uint64_t download_bytes, const ResourceFigures& figures, bool memory_check) {
    ResourceStage stage;
    std::optional<SpaceShortage> shortage;
    if (!figures.data_disk) {
        stage.query_log.push_back(figures.data_disk.error());
    } else if (figures.download_disk && !*figures.download_disk) {
        stage.query_log.push_back(figures.download_disk->error());
    } else if (figures.download_disk) {
        // The first dereference opens the optional, the second the expected; both were tested
        // above.
        shortage = space_shortage(download_bytes, *figures.data_disk, **figures.download_disk);
    }
    // A failed query leaves `shortage` empty, so the disk counts as passed and the run goes on
    // unless memory stops it.
    stage.disk_passed = !shortage.has_value();
    stage.memory_passed = !memory_check || memory_ok(figures.usable_mb, figures.installed_mb);

    if (shortage) {
        // Only the shortage is reported when memory fails too, but `memory_passed` stays false.
        stage.stop = WorkerMessage::NotEnoughSpace(ShortageGb(shortage->needed_bytes), shortage->label);
    } else if (!stage.memory_passed) {
        stage.stop = WorkerMessage::InsufficientRam();
    }
    if (stage.stop) {
        stage.stop_log = Format("checks stopped the run ({} MB installed, {} MB usable RAM): {}", figures.installed_mb,
                                figures.usable_mb, WorkerMessageText(*stage.stop));
    }
    return stage;
}

std::vector<StatEvent> CheckStageStats(bool memory_check, std::string_view os_version, std::uint64_t usable_mb,
                                       bool memory_passed, bool disk_passed) {
    std::vector<StatEvent> events;
    StatEvent os = Stat("mi_checks_os_passed");
    os.arg1 = std::string(os_version);
    events.push_back(std::move(os));
    if (memory_check && memory_passed) {
        StatEvent ram = Stat("mi_checks_ram_passed");
        ram.arg1 = Decimal(usable_mb);
        events.push_back(std::move(ram));
    }
    if (disk_passed) events.push_back(Stat("mi_checks_disk_space_passed"));
    // With the memory check off and the disk passed, this event goes out without
    // mi_checks_ram_passed.
    if (disk_passed && (memory_passed || !memory_check)) events.push_back(Stat("mi_checks_passed"));
    return events;
}

}  // namespace nmb
