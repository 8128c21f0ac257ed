// The error texts of failed platform calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/format.hpp"
#include "base/text.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

// "{} failed: os error {}" with the given code in decimal.
inline std::string OsErrorText(std::string_view call, DWORD code) {
    return Format("{} failed: os error {}", call, static_cast<unsigned long>(code));
}

// The same with GetLastError(), read at once.
inline std::string LastOsErrorText(std::string_view call) { return OsErrorText(call, ::GetLastError()); }

// "{} failed: NTSTATUS {:#x}" for CNG calls.
inline std::string NtStatusText(std::string_view call, long status) {
    return Format("{} failed: NTSTATUS {:#x}", call, static_cast<unsigned long>(status));
}

// The system's description of an error code followed by the code, e.g.
// "Access is denied. (os error 5)"; just "os error 5" when there is none.
inline std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string description;
    if (length != 0 && buffer) description = std::string(TrimWhiteSpace(Narrow(std::wstring_view(buffer, length))));
    if (buffer) ::LocalFree(buffer);
    if (description.empty()) return Format("os error {}", static_cast<unsigned long>(code));
    return Format("{} (os error {})", description, static_cast<unsigned long>(code));
}

// The same with GetLastError(), read at once.
inline std::string LastSystemErrorText() { return SystemErrorText(::GetLastError()); }

}  // namespace nmb::win
