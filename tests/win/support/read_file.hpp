// Reading a whole file, for the Windows tests and the test drivers (which do not
// link GoogleTest).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "win/base/handle.hpp"
#include "win/base/wide.hpp"

namespace nmb::test {

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
    win::UniqueFile file(::CreateFileW(win::Wide(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

}  // namespace nmb::test
