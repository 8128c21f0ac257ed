// How the delay-loaded system DLLs (winhttp, bcrypt, gdiplus) are found, and what
// happens when one cannot be loaded or lacks a function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nmb::win {

// Limits the DLL search to System32 (SetDefaultDllDirectories where this Windows
// has it), takes the current folder out of the search path, and installs the
// delay-load hooks: each delay-loaded DLL is loaded from System32 by its full
// path, and a failure is logged and then handled by FailureKind below. Called
// first thing in the program.
void LimitDllLoading();

// What a failed delay load turns into.
enum class DelayFailureKind {
    Fatal,        // the run ends through the fatal-error path (reported to the maker)
    Unavailable,  // the DLL's functions fail: the pictures' DLL (drawn without pictures),
                  // or any DLL while this thread is reporting a fatal error already
};

DelayFailureKind FailureKind(std::string_view dll, bool reporting_on_this_thread);

// "{dll} could not be loaded for {function} (os error {})" or, when the DLL was
// found, "{dll} has no {function} (os error {})".
std::string DelayFailureText(std::string_view dll, std::string_view function, bool loaded, std::uint32_t error);

}  // namespace nmb::win
