// The error texts of failed platform calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/format.hpp"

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

}  // namespace nmb::win
