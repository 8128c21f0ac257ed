/*
 * Reads CPU features, free disk space, memory sizes and folder contents through Win32 and CPUID,
 * with no state kept here between calls. Failure is told per query: a memory figure falls back to
 * 0, while disk space gives an error text. The folder verdict takes its rules from
 * nmb::folder_verdict and supplies only the emptiness test.
 */
#include "win/checks/machine_win.hpp"

#include <windows.h>

#include <cpuid.h>

#include "base/path.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {

namespace {

#ifndef PF_VIRT_FIRMWARE_ENABLED
constexpr DWORD PF_VIRT_FIRMWARE_ENABLED = 21;
#endif

struct FindTraits {
    using type = HANDLE;
    // A failed find gives INVALID_HANDLE_VALUE, not null, and a find handle is closed with
    // FindClose, not CloseHandle.
    static type invalid() { return INVALID_HANDLE_VALUE; }
    static void close(type h) { ::FindClose(h); }
};
using UniqueFind = Unique<FindTraits>;

// Whether the metadata of what is at the path can be read.
bool Exists(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return ::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

CpuFacts read_cpu_facts() {
    CpuFacts facts;
    facts.virt_firmware_enabled = ::IsProcessorFeaturePresent(PF_VIRT_FIRMWARE_ENABLED) != 0;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Without leaf 1 both facts keep their defaults. An ecx of 0x80100000 has bits 31 and 20 set,
    // so both become true.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        facts.hypervisor_present = (ecx >> 31) & 1u;
        facts.sse42 = (ecx >> 20) & 1u;
    }
    return facts;
}

std::expected<DiskReport, std::string> disk_report(std::string_view path) {
    // A data folder that does not exist yet is measured on its nearest existing ancestor.
    std::string probe(path);
    // With only D:\a present, D:\a\b\c is tried first, then D:\a\b, then D:\a. A parent equal to
    // its child means there is nowhere further up to go; without that test the loop would not end.
    while (!Exists(probe)) {
        auto parent = ParentFolder(probe);
        if (!parent || *parent == probe) {
            probe = std::string(path);
            break;
        }
        probe = std::move(*parent);
    }
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(Wide(probe).c_str(), &available, nullptr, nullptr)) {
        return std::unexpected(FreeSpaceUnreadable(path));
    }
    return DiskReport{VolumeLabel(Utf8Lossy(path)), available.QuadPart};
}

std::pair<std::uint64_t, std::uint64_t> memory_figures() {
    std::uint64_t usable_mb = 0;
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength is set beforehand.
    status.dwLength = sizeof(status);
    if (::GlobalMemoryStatusEx(&status)) usable_mb = status.ullTotalPhys / 1'048'576;
    std::uint64_t installed_mb = 0;
    ULONGLONG kilobytes = 0;
    if (::GetPhysicallyInstalledSystemMemory(&kilobytes)) installed_mb = kilobytes / 1024;
    return {usable_mb, installed_mb};
}

std::string os_version_text() { return WindowsVersionText(); }

bool folder_is_empty(std::string_view folder) {
    std::wstring pattern = Wide(JoinPath(folder, "*"));
    WIN32_FIND_DATAW entry;
    UniqueFind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    // A drive root has no dot entries, so an empty one ends here with ERROR_FILE_NOT_FOUND.
    if (!find) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }
    // The first entry came with the handle, so it is tested before FindNextFileW.
    do {
        const std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..") return false;
    } while (::FindNextFileW(find.get(), &entry));
    return true;
}

FolderVerdict folder_verdict(std::string_view candidate, std::string_view program_folder, bool check_empty) {
    return nmb::folder_verdict(candidate, program_folder, check_empty,
                               [](std::string_view folder) { return folder_is_empty(folder); });
}

}  // namespace nmb::win
