// Real files for the Windows tests: a fresh folder per test and small helpers.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "read_file.hpp"

namespace nmb::test {

// Bytes of a fixed pattern: (i * 31 + 7) mod 256, optionally shifted by a seed.
inline std::string Pattern(std::size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    // Index 8 gives 255 and index 9 gives 286, which wraps to 30. As 31 is odd, the sequence
    // repeats only after 256 bytes.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7 + seed) & 0xFF);
    return s;
}

// A failed ASSERT_TRUE returns from this helper only, so the calling test carries on with the
// failure recorded. Empty data leaves an empty file.
inline void WriteWholeFile(const std::string& path, std::string_view data) {
    win::UniqueFile file(::CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << path << " " << ::GetLastError();
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so a large buffer goes out in pieces of at most 16 MiB: 40
        // MiB takes 16, 16 and 8.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 24));
        ASSERT_TRUE(::WriteFile(file.get(), data.data() + done, want, &written, nullptr));
        done += written;
    }
}

inline bool Exists(const std::string& path) {
    return ::GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::optional<std::string> Env(const char* name) {
    wchar_t buffer[2048];
    DWORD n = ::GetEnvironmentVariableW(win::Wide(name).c_str(), buffer, 2048);
    // Zero covers both an unset and an empty variable. When the buffer is too small the call
    // returns the size needed, so the longest value accepted is 2047 characters.
    if (n == 0 || n >= 2048) return std::nullopt;
    return win::Narrow(std::wstring_view(buffer, n));
}

// Deletes a folder tree (plain files and folders only; links are removed, not followed).
inline void RemoveTree(const std::string& folder) {
    if (folder.size() < 4) return;  // never a drive root
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(win::Wide(folder + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = win::Narrow(data.cFileName);
            // In a do-while, continue still evaluates the condition, so the search advances.
            // Without this skip the recursion would re-enter the same folder or climb to its
            // parent.
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            ::SetFileAttributesW(win::Wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            // A junction carries both flags, so it takes the else branch, where DeleteFileW fails
            // on a directory and RemoveDirectoryW removes just the link.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveTree(path);
            } else if (!::DeleteFileW(win::Wide(path).c_str())) {
                ::RemoveDirectoryW(win::Wide(path).c_str());
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(win::Wide(folder).c_str());
}

// A fresh, empty folder under the temp folder for each test.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(n, 0u);
        static int counter = 0;
        // The process id separates concurrent runs and the counter separates tests within one run.
        // GetTempPathW's result already ends in a backslash.
        folder_ = Format("{}nmb-test-{}-{}", win::Narrow(std::wstring_view(temp, n)),
                         static_cast<unsigned long>(::GetCurrentProcessId()), ++counter);
        ASSERT_TRUE(::CreateDirectoryW(win::Wide(folder_).c_str(), nullptr)) << folder_;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed or skipped, and the name may then still
        // be empty.
        if (!folder_.empty()) RemoveTree(folder_);
    }

    std::string Path(std::string_view name) const { return folder_ + "\\" + std::string(name); }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

}  // namespace nmb::test
