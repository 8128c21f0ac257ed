// The machine and folder checks against the real system under Wine.
#include <windows.h>

#include <cpuid.h>
#include <gtest/gtest.h>

#include <string>

#include "base/path.hpp"
#include "win/base/wide.hpp"
#include "win/checks/machine_win.hpp"

namespace nmb::win {
namespace {

// A fresh folder under %TEMP% for one test, removed (one level deep) at the end.
class TempFolder {
public:
    // The tests pass different names, so their folders do not meet. GetTempPathW returns the
    // length without the closing null, which is the length the view needs.
    explicit TempFolder(const char* name) {
        wchar_t buffer[MAX_PATH];
        const DWORD n = ::GetTempPathW(MAX_PATH, buffer);
        path_ = JoinPath(Narrow(std::wstring_view(buffer, n)), name);
        ::CreateDirectoryW(Wide(path_).c_str(), nullptr);
    }
    ~TempFolder() { Remove(path_); }
    const std::string& path() const { return path_; }

    // Works depth first, because RemoveDirectoryW takes only an empty folder: files are deleted,
    // subfolders go through this same function, and the folder itself comes last.
    static void Remove(const std::string& folder) {
        WIN32_FIND_DATAW entry;
        HANDLE find = ::FindFirstFileW(Wide(JoinPath(folder, "*")).c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = entry.cFileName;
                // Without this the recursion would enter the folder itself and its parent.
                if (name == L"." || name == L"..") continue;
                std::string child = JoinPath(folder, Narrow(name));
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Remove(child);
                else ::DeleteFileW(Wide(child).c_str());
            } while (::FindNextFileW(find, &entry));
            ::FindClose(find);
        }
        ::RemoveDirectoryW(Wide(folder).c_str());
    }

private:
    std::string path_;
};

// Hides the Win32 function of the same name inside this namespace, hence the :: on the call below.
// A failed ASSERT leaves only this helper; the test that called it runs on.
void WriteFile(const std::string& path, const std::string& text) {
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

TEST(CpuFacts, AgreeWithCpuid) {
    // CPUID leaf 1 reports SSE4.2 in bit 20 of ecx and a hypervisor in bit 31, so the facts are
    // compared with the processor's own answer.
    unsigned eax, ebx, ecx = 0, edx;
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    const CpuFacts facts = read_cpu_facts();
    EXPECT_EQ(facts.sse42, ((ecx >> 20) & 1) != 0);
    EXPECT_EQ(facts.hypervisor_present, ((ecx >> 31) & 1) != 0);
}

TEST(DiskReport, MeasuresTheNearestExistingFolder) {
    TempFolder temp("nmb-disk");
    auto existing = disk_report(temp.path());
    ASSERT_TRUE(existing) << existing.error();
    EXPECT_EQ(existing->label, "C:");
    EXPECT_GT(existing->free_bytes, 0u);

    // Two levels that do not exist yet are measured on the temp folder's volume.
    auto missing = disk_report(JoinPath(JoinPath(temp.path(), "new"), "Nimbra_vanta"));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->label, "C:");
    EXPECT_GT(missing->free_bytes, 0u);

    // Written with slashes, the label is still the prefix as written.
    auto slashes = disk_report("c:/windows");
    ASSERT_TRUE(slashes) << slashes.error();
    EXPECT_EQ(slashes->label, "c:");
}

TEST(DiskReport, UnreadableDrive) {
    // No prefix of the template maps Q:.
    auto report = disk_report("Q:\\Nimbra\\Data");
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "free space of Q:\\Nimbra\\Data: unreadable");
}

TEST(Memory, FiguresAreMeasured) {
    const auto [usable, installed] = memory_figures();
    EXPECT_GT(usable, 0u);
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof(status);
    ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
    // The figure is in whole MiB, rounded down by the integer division.
    EXPECT_EQ(usable, status.ullTotalPhys / 1048576);
    (void)installed;  // Wine may or may not know the firmware tables
}

TEST(OsVersion, Form) {
    // Four numbers joined by three dots with the last one 0, in the shape of 10.0.19045.0.
    const std::string text = os_version_text();
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.ends_with(".0")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 3) << text;
}

TEST(FolderIsEmpty, RealFolders) {
    TempFolder temp("nmb-empty");
    // Has to come before the subfolders are made below, which end the emptiness of the temp
    // folder. A path that does not exist counts as empty, even when its parent is absent too.
    EXPECT_TRUE(folder_is_empty(temp.path()));
    EXPECT_TRUE(folder_is_empty(JoinPath(temp.path(), "not-there")));
    EXPECT_TRUE(folder_is_empty(JoinPath(JoinPath(temp.path(), "a"), "b")));

    const std::string with_subfolder = JoinPath(temp.path(), "sub");
    ::CreateDirectoryW(Wide(with_subfolder).c_str(), nullptr);
    ::CreateDirectoryW(Wide(JoinPath(with_subfolder, "empty")).c_str(), nullptr);
    EXPECT_FALSE(folder_is_empty(with_subfolder));  // only an empty subfolder: not empty

    const std::string with_file = JoinPath(temp.path(), "file");
    ::CreateDirectoryW(Wide(with_file).c_str(), nullptr);
    WriteFile(JoinPath(with_file, "x.txt"), "x");
    EXPECT_FALSE(folder_is_empty(with_file));
    // By now it holds "sub" and "file", so the answer has changed from the one at the top of the
    // test.
    EXPECT_FALSE(folder_is_empty(temp.path()));
}

TEST(FolderVerdict, AsksTheFileSystem) {
    TempFolder temp("nmb-verdict");
    // Never created: the comparison with the install folder works on the path alone.
    const std::string program = JoinPath(temp.path(), "Nimbra_vanta");
    const std::string full = JoinPath(temp.path(), "full");
    ::CreateDirectoryW(Wide(full).c_str(), nullptr);
    WriteFile(JoinPath(full, "x.txt"), "x");

    // The same full folder is refused or accepted by the last argument alone, so that flag decides
    // whether being empty matters. A folder that does not exist passes even with the flag set.
    EXPECT_EQ(folder_verdict(full, program, true), FolderVerdict::NotEmpty());
    EXPECT_EQ(folder_verdict(full, program, false), FolderVerdict::NoObjection());
    EXPECT_EQ(folder_verdict(JoinPath(temp.path(), "new"), program, true), FolderVerdict::NoObjection());
    std::string slashes = program;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    // Forward slashes and a slash at the end still name the install folder, so the comparison
    // cannot be one of plain text.
    EXPECT_EQ(folder_verdict(slashes + "/", program, true), FolderVerdict::IsInstallDir());
    // The verdict carries the offending character, here the apostrophe in "it's".
    EXPECT_EQ(folder_verdict(JoinPath(temp.path(), "it's"), program, true), FolderVerdict::DisallowedChar('\''));
}

}  // namespace
}  // namespace nmb::win
