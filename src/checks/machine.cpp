/*
 * Turns facts measured elsewhere into verdicts and short texts. verdict_for judges the processor,
 * and ApplyProceedAnyway may then lift one of its objections. VolumeLabel cuts a path down to its
 * volume, while space_shortage compares the labels of two disk reports to decide whether their
 * needs must be added together. The memory check lets an unknown amount pass.
 */
#include "checks/machine.hpp"

#include "base/format.hpp"

namespace nmb {

MachineVerdict verdict_for(const CpuFacts& facts) {
    // Tested first, so a machine that lacks both reports NoSse42, which ApplyProceedAnyway does
    // not lift.
    if (!facts.sse42) return MachineVerdict::NoSse42;
    // A machine that already runs under a hypervisor passes without the firmware flag.
    if (!facts.virt_firmware_enabled && !facts.hypervisor_present) return MachineVerdict::VirtualizationOff;
    return MachineVerdict::Ok;
}

const char* MachineVerdictName(MachineVerdict verdict) {
    switch (verdict) {
    case MachineVerdict::Ok: return "Ok";
    case MachineVerdict::NoSse42: return "NoSse42";
    case MachineVerdict::VirtualizationOff: return "VirtualizationOff";
    case MachineVerdict::OsTooOld: return "OsTooOld";
    }
    return "?";
}

static const char* Bool(bool b) { return b ? "true" : "false"; }

std::string CpuFactsText(const CpuFacts& facts) {
    return Format("CpuFacts {{ virt_firmware_enabled: {}, hypervisor_present: {}, sse42: {} }}",
                  Bool(facts.virt_firmware_enabled), Bool(facts.hypervisor_present), Bool(facts.sse42));
}

std::string MachineChecksLine(const CpuFacts& facts, MachineVerdict verdict) {
    return Format("machine checks: {} -> {}", CpuFactsText(facts), MachineVerdictName(verdict));
}

MachineVerdict ApplyProceedAnyway(MachineVerdict verdict, bool proceed_without_virtualization) {
    if (verdict == MachineVerdict::VirtualizationOff && proceed_without_virtualization) return MachineVerdict::Ok;
    return verdict;
}

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }
static bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of "\\server\share" at the start of `rest` (server and share names
// each up to the next separator); `rest` starts after the two leading separators.
static std::size_t ServerShareLength(std::string_view rest) {
    // For "server\share\dir" this counts 12: the server, one separator and the share. Without a
    // separator it covers all of `rest`.
    std::size_t i = 0;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;  // server
    if (i < rest.size()) {
        ++i;
        while (i < rest.size() && !IsSeparator(rest[i])) ++i;  // share
    }
    return i;
}

std::string VolumeLabel(std::string_view path) {
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return std::string(path.substr(0, 2));
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // Verbatim (\\?\) and device (\\.\) forms.
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
            std::string_view rest = path.substr(4);
            // The label keeps its prefix: four characters plus the drive, so "\\?\C:\x" gives
            // "\\?\C:".
            if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') return std::string(path.substr(0, 6));
            if (path[2] == '?' && rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") &&
                IsSeparator(rest[3])) {
                // The 8 covers the four-character prefix and "UNC\": "\\?\UNC\srv\data\x" adds 8
                // for "srv\data" and gives "\\?\UNC\srv\data".
                return std::string(path.substr(0, 8 + ServerShareLength(rest.substr(4))));
            }
            std::size_t i = 0;
            while (i < rest.size() && !IsSeparator(rest[i])) ++i;
            return std::string(path.substr(0, 4 + i));
        }
        return std::string(path.substr(0, 2 + ServerShareLength(path.substr(2))));
    }
    // A path with no recognised root, such as a relative one, is its own label.
    return std::string(path);
}

static bool Holds(const DiskReport& report, std::uint64_t amount) { return report.free_bytes >= amount; }

static std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    // Compares against the room left above b, because a + b itself could wrap to a small number
    // and make a huge need look satisfied.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::optional<SpaceShortage> space_shortage(std::uint64_t download_bytes, const DiskReport& data,
                                            const DiskReport& download) {
    // On one volume the download and the reserve compete for the same free bytes, so their sum
    // must fit.
    if (data.label == download.label) {
        const std::uint64_t need = SaturatingAdd(download_bytes, kDataFolderReserve);
        if (!Holds(data, need)) return SpaceShortage{need, data.label};
        return std::nullopt;
    }
    // On separate volumes each need is checked alone; when both fall short, the data volume is the
    // one reported.
    if (!Holds(data, kDataFolderReserve)) return SpaceShortage{kDataFolderReserve, data.label};
    if (!Holds(download, download_bytes)) return SpaceShortage{download_bytes, download.label};
    return std::nullopt;
}

std::uint32_t ShortageGb(std::uint64_t needed_bytes) {
    const std::uint64_t mib = needed_bytes / 1'048'576;
    // Rounds up from whole MiB: 1.5 GiB is 1536 MiB and gives 2. Bytes short of a full MiB were
    // already dropped, so one byte over 1 GiB still gives 1.
    const std::uint64_t gb = mib / 1024 + (mib % 1024 != 0 ? 1 : 0);
    return gb > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(gb);
}

std::uint64_t MemoryValueMb(std::uint64_t usable_mb, std::uint64_t installed_mb) {
    // The installed amount counts only when known and not below the usable one: 16384 with 16000
    // usable gives 16384. Otherwise the allowance is added to the usable amount, and 0 remains for
    // when neither is known.
    if (installed_mb != 0 && installed_mb >= usable_mb) return installed_mb;
    if (usable_mb != 0) return usable_mb + kMemoryAllowanceMb;
    return 0;
}

bool memory_ok(std::uint64_t usable_mb, std::uint64_t installed_mb) {
    const std::uint64_t value = MemoryValueMb(usable_mb, installed_mb);
    // 0 means the amount could not be determined, which is not held against the machine.
    return value == 0 || value >= kMemoryThresholdMb;
}

std::string FreeSpaceUnreadable(std::string_view path) { return Format("free space of {}: unreadable", path); }

}  // namespace nmb
