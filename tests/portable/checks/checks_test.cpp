/*
 * Pins the decisions made before an installation as tables of plain values: whether the machine
 * will do, whether the drives have room, whether memory suffices and whether a chosen folder is
 * acceptable. The functions under test take the measured facts as arguments, so no case reads the
 * real machine or disk. The one question left to the outside, whether a folder is empty, comes in
 * as a callback that the tests answer themselves. Many rows exist for the order of the rules or
 * for a limit and its neighbour, so a change of order or rounding shows up here.
 */
#include "checks/folder.hpp"
#include "checks/machine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nmb {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t MiB = 1ull << 20;

// SSE4.2 is required in every case. Beyond that one of the other two facts is enough: firmware
// virtualization enabled, or a hypervisor already present. With both false the verdict is
// VirtualizationOff, unless the missing SSE4.2 has decided first.
TEST(MachineVerdict, TableOfFacts) {
    struct Case {
        CpuFacts facts;
        MachineVerdict verdict;
    };
    const Case cases[] = {
        {{true, true, true}, MachineVerdict::Ok},
        {{true, false, true}, MachineVerdict::Ok},
        {{false, true, true}, MachineVerdict::Ok},  // already under a hypervisor
        {{false, false, true}, MachineVerdict::VirtualizationOff},
        {{false, false, false}, MachineVerdict::NoSse42},  // SSE4.2 is judged first
        {{true, true, false}, MachineVerdict::NoSse42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict_for(c.facts), c.verdict) << CpuFactsText(c.facts);
    }
}

// The override turns exactly one verdict into Ok. The others describe something the user cannot
// wave through, so they must come back unchanged even with the flag set.
TEST(MachineVerdict, OnlyVirtualizationOffCanBeOverridden) {
    EXPECT_EQ(ApplyProceedAnyway(MachineVerdict::VirtualizationOff, true), MachineVerdict::Ok);
    EXPECT_EQ(ApplyProceedAnyway(MachineVerdict::VirtualizationOff, false), MachineVerdict::VirtualizationOff);
    EXPECT_EQ(ApplyProceedAnyway(MachineVerdict::NoSse42, true), MachineVerdict::NoSse42);
    EXPECT_EQ(ApplyProceedAnyway(MachineVerdict::OsTooOld, true), MachineVerdict::OsTooOld);
}

TEST(MachineVerdict, LogLine) {
    EXPECT_EQ(MachineChecksLine({true, false, true}, MachineVerdict::Ok),
              "machine checks: CpuFacts { virt_firmware_enabled: true, hypervisor_present: false, sse42: true } -> Ok");
    EXPECT_EQ(MachineChecksLine({false, false, true}, MachineVerdict::VirtualizationOff),
              "machine checks: CpuFacts { virt_firmware_enabled: false, hypervisor_present: false, sse42: true } -> "
              "VirtualizationOff");
}

TEST(VolumeLabel, PrefixAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\ProgramData\\Nimbra_vanta", "C:"},
        {"d:\\x", "d:"},
        {"C:", "C:"},
        {"C:relative", "C:"},
        {"\\\\server\\share\\folder", "\\\\server\\share"},
        {"\\\\?\\C:\\x", "\\\\?\\C:"},
        {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share"},
        {"relative\\folder", "relative\\folder"},
        {"\\rooted", "\\rooted"},
    };
    for (const auto& [path, label] : cases) EXPECT_EQ(VolumeLabel(path), label) << path;
}

// Equal labels mean that one drive carries both loads, so the 5 GiB reserve and the download are
// added up. The shortage reports that whole sum, not the missing part: one byte short still gives
// 5 GiB + 123,456,789 bytes, shown as 6 GB.
TEST(SpaceShortage, OneDrive) {
    const std::uint64_t need = 123'456'789;
    const DiskReport enough{"C:", 5 * GiB + need};
    EXPECT_EQ(space_shortage(need, enough, enough), std::nullopt);  // exactly enough holds
    const DiskReport short_by_one{"C:", 5 * GiB + need - 1};
    auto shortage = space_shortage(need, short_by_one, short_by_one);
    ASSERT_TRUE(shortage);
    EXPECT_EQ(shortage->needed_bytes, 5 * GiB + need);
    EXPECT_EQ(shortage->label, "C:");
    EXPECT_EQ(ShortageGb(shortage->needed_bytes), 6u);
}

// With different labels each drive answers for its own load: the data drive for the 5 GiB reserve,
// the download drive for the download. Only one shortage is reported, so when both are short the
// data drive's hides the other.
TEST(SpaceShortage, TwoDrives) {
    const std::uint64_t need = 123'456'789;
    // Data on D: with the reserve exactly, download on C: one byte short.
    auto shortage = space_shortage(need, DiskReport{"D:", 5 * GiB}, DiskReport{"C:", need - 1});
    ASSERT_TRUE(shortage);
    EXPECT_EQ(*shortage, (SpaceShortage{need, "C:"}));
    // The data drive is judged first and needs only the reserve.
    shortage = space_shortage(need, DiskReport{"D:", 5 * GiB - 1}, DiskReport{"C:", 0});
    ASSERT_TRUE(shortage);
    EXPECT_EQ(*shortage, (SpaceShortage{5 * GiB, "D:"}));
    EXPECT_EQ(space_shortage(need, DiskReport{"D:", 5 * GiB}, DiskReport{"C:", need}), std::nullopt);
    // Labels are compared exactly: another letter case is another drive.
    EXPECT_EQ(space_shortage(need, DiskReport{"c:", 5 * GiB}, DiskReport{"C:", need}), std::nullopt);
}

// Two roundings follow each other: down to whole MiB, then up to whole GiB. So 5 GiB + 1 MiB is
// 5121 MiB and shows 6, one byte less is 5120 MiB and shows 5, and a single byte is 0 MiB and
// shows 0.
TEST(SpaceShortage, GigabytesShown) {
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {5 * GiB, 5},
        {5 * GiB + MiB, 6},
        {5 * GiB + MiB - 1, 5},  // whole MiB first, then up to GiB
        {1, 0},
        {MiB, 1},
        {0, 0},
    };
    for (const auto& [bytes, gb] : cases) EXPECT_EQ(ShortageGb(bytes), gb) << bytes;
}

// The figure judged is the installed memory if it is known and not below the usable one, otherwise
// usable + 512. It must reach 8192: 7680 + 512 just does, 7679 + 512 = 8191 does not. Usable and
// installed both zero means no measurement and passes, but zero usable with 4096 installed is
// judged by the 4096.
TEST(Memory, Figures) {
    struct Case {
        std::uint64_t usable, installed;
        bool ok;
    };
    const Case cases[] = {
        {7900, 8192, true},   // installed known and not below usable
        {7700, 7700, false},  // installed equal to usable is trusted: 7700, not 7700 + 512
        {7680, 0, true},      // unknown installed: usable + 512 = 8192
        {7679, 0, false},
        {0, 0, true},         // nothing measured
        {0, 4096, false},
        {8192, 4096, true},   // installed below usable is not trusted: 8192 + 512
        {7000, 6000, false},  // 7512
        {16000, 16384, true},
        {1, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(memory_ok(c.usable, c.installed), c.ok) << c.usable << " " << c.installed;
    EXPECT_EQ(MemoryValueMb(8192, 4096), 8704u);
}

// One row of the rules table. `empty` is what the callback will answer if asked, so it has no
// effect in rows where `check_empty` is false.
struct FolderCase {
    const char* candidate;
    bool check_empty;
    bool empty;
    FolderVerdict verdict;
};

TEST(FolderVerdict, Rules) {
    const char* program = "C:\\Program Files\\Nimbra_vanta";
    const FolderCase cases[] = {
        {"C:\\Program Files\\Nimbra_vanta", false, true, FolderVerdict::IsInstallDir()},
        {"C:/Program Files/Nimbra_vanta", false, true, FolderVerdict::IsInstallDir()},
        {"c:\\PROGRAM FILES\\nimbra_VANTA\\\\", false, true, FolderVerdict::IsInstallDir()},
        {"C:\\Program Files\\Nimbra_vanta2", false, true, FolderVerdict::NoObjection()},
        // The program folder wins over every other rule.
        {"C:\\Program Files\\Nimbra_vanta", true, false, FolderVerdict::IsInstallDir()},
        {"D:\\Data", true, false, FolderVerdict::NotEmpty()},
        {"D:\\Data", false, false, FolderVerdict::NoObjection()},
        {"D:\\Data", true, true, FolderVerdict::NoObjection()},
        {"C:\\Users\\O'Brien\\Nimbra_vanta", false, true, FolderVerdict::DisallowedChar('\'')},
        {"C:\\a^b", false, true, FolderVerdict::DisallowedChar('^')},
        {"C:\\a^b&c", false, true, FolderVerdict::DisallowedChar('&')},  // the list's order, not the path's
        {"C:\\a>b<c", false, true, FolderVerdict::DisallowedChar('<')},
        {"C:\\a\"b", false, true, FolderVerdict::DisallowedChar('"')},
        // Emptiness is judged before the characters.
        {"C:\\x&y", true, false, FolderVerdict::NotEmpty()},
    };
    for (const FolderCase& c : cases) {
        // Records each folder the callback is asked about, to prove that no emptiness question is
        // put when the caller did not want that check.
        std::vector<std::string> asked;
        const bool empty = c.empty;
        auto verdict = folder_verdict(c.candidate, program, c.check_empty, [&](std::string_view folder) {
            asked.emplace_back(folder);
            return empty;
        });
        EXPECT_EQ(verdict, c.verdict) << c.candidate << " -> " << FolderVerdictText(verdict);
        if (!c.check_empty) EXPECT_TRUE(asked.empty()) << c.candidate;
    }
}

// Folders are compared in this form: slashes become backslashes, trailing separators go, and
// letters are lowered beyond ASCII, here É and Cyrillic. A drive root loses its separators too,
// leaving "c:".
TEST(FolderVerdict, CompareFormLowersOtherScripts) {
    EXPECT_EQ(FolderCompareForm("C:/Users/ÉLODIE/Данные/"), "c:\\users\\élodie\\данные");
    EXPECT_EQ(FolderCompareForm("C:\\\\"), "c:");
}

TEST(FolderVerdict, Names) {
    EXPECT_EQ(FolderVerdictText(FolderVerdict::NoObjection()), "NoObjection");
    EXPECT_EQ(FolderVerdictText(FolderVerdict::IsInstallDir()), "IsInstallDir");
    EXPECT_EQ(FolderVerdictText(FolderVerdict::NotEmpty()), "NotEmpty");
    EXPECT_EQ(FolderVerdictText(FolderVerdict::DisallowedChar('&')), "DisallowedChar('&')");
    EXPECT_EQ(FolderVerdictText(FolderVerdict::DisallowedChar('\'')), "DisallowedChar('\\'')");
}

}  // namespace
}  // namespace nmb
