// Whether this machine can run the product: processor, virtualization, disk space
// and memory. Pure decisions over figures the platform layer reads
// (win/checks/machine_win.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nmb {

struct CpuFacts {
    bool virt_firmware_enabled = false;  // IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED)
    bool hypervisor_present = false;     // CPUID leaf 1, ECX bit 31
    bool sse42 = false;                  // CPUID leaf 1, ECX bit 20
    bool operator==(const CpuFacts&) const = default;
};

enum class MachineVerdict : std::uint8_t {
    Ok = 0,
    NoSse42 = 1,
    VirtualizationOff = 2,
    OsTooOld = 3,  // understood by the window; no check produces it
};

// Free space available to the current user on the volume of a path.
struct DiskReport {
    std::string label;  // "C:" for a drive path; the whole path when it has no prefix
    std::uint64_t free_bytes = 0;
    bool operator==(const DiskReport&) const = default;
};

// The volume that lacks room and how much it needs.
struct SpaceShortage {
    std::uint64_t needed_bytes = 0;
    std::string label;
    bool operator==(const SpaceShortage&) const = default;
};

// Room the Android data needs on the data folder's volume (5 GiB).
inline constexpr std::uint64_t kDataFolderReserve = 5'368'709'120ull;
// Memory below this many MB fails the check.
inline constexpr std::uint64_t kMemoryThresholdMb = 8'192;
// Added to the usable figure when the installed figure is unknown.
inline constexpr std::uint64_t kMemoryAllowanceMb = 512;

// SSE4.2 first, then virtualization (firmware flag or a running hypervisor).
MachineVerdict verdict_for(const CpuFacts& facts);

// "Ok", "NoSse42", "VirtualizationOff", "OsTooOld".
const char* MachineVerdictName(MachineVerdict verdict);

// "CpuFacts { virt_firmware_enabled: true, hypervisor_present: false, sse42: true }".
std::string CpuFactsText(const CpuFacts& facts);

// "machine checks: {facts} -> {verdict}".
std::string MachineChecksLine(const CpuFacts& facts, MachineVerdict verdict);

// The verdict after the user chose to go on without virtualization: only
// VirtualizationOff can be overridden.
MachineVerdict ApplyProceedAnyway(MachineVerdict verdict, bool proceed_without_virtualization);

// The volume prefix of a path as written: "C:" for "C:\x", "\\server\share" for a
// UNC path, "\\?\C:" for a verbatim drive path; the whole path when it has none.
std::string VolumeLabel(std::string_view path);

// Which volume lacks room for `download_bytes` plus the data reserve, if any.
// On one volume (equal labels) it needs both; on two, the data volume needs the
// reserve and, when it has it, the download volume needs the download.
std::optional<SpaceShortage> space_shortage(std::uint64_t download_bytes, const DiskReport& data,
                                            const DiskReport& download);

// The whole gigabytes shown to the user: ceil(floor(bytes / MiB) / 1024).
std::uint32_t ShortageGb(std::uint64_t needed_bytes);

// The installed figure when known and not below the usable one; otherwise the
// usable figure plus the allowance; 0 when nothing was measured.
std::uint64_t MemoryValueMb(std::uint64_t usable_mb, std::uint64_t installed_mb);

// Passes when nothing could be measured or the value reaches the threshold.
bool memory_ok(std::uint64_t usable_mb, std::uint64_t installed_mb);

// "free space of {}: unreadable".
std::string FreeSpaceUnreadable(std::string_view path);

}  // namespace nmb
