// The machine figures the checks judge, read from the running system.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "checks/folder.hpp"
#include "checks/machine.hpp"

namespace nmb::win {

// IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) and CPUID leaf 1.
CpuFacts read_cpu_facts();

// Free bytes available to the caller on the volume of `path`, asked on the
// nearest folder of the path (itself or an ancestor) that exists; the path
// itself when none does. Error: "free space of {}: unreadable".
std::expected<DiskReport, std::string> disk_report(std::string_view path);

// (usable MB, installed MB): GlobalMemoryStatusEx total and
// GetPhysicallyInstalledSystemMemory; either 0 when its query fails.
std::pair<std::uint64_t, std::uint64_t> memory_figures();

// "{major}.{minor}.{build}.0" from RtlGetVersion, or empty.
std::string os_version_text();

// True when the folder does not exist or lists nothing but "." and ".."; false
// when it has an entry or cannot be listed for another reason.
bool folder_is_empty(std::string_view folder);

// The folder rules with the emptiness rule asking the file system.
FolderVerdict folder_verdict(std::string_view candidate, std::string_view program_folder, bool check_empty);

}  // namespace nmb::win
