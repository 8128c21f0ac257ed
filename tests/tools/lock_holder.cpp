// Test tool: holds a named kernel object for a while, so that a second installer
// meets it. Usage: lock_holder <name> <seconds> [mutex|event]. Writes "holding" once
// the object exists.
// An event of the mutex's name makes CreateMutexW fail with another error than
// "already exists" or "access denied".
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    bool event = argc > 3 && lstrcmpW(argv[3], L"event") == 0;
    HANDLE handle = event ? CreateEventW(nullptr, TRUE, FALSE, argv[1]) : CreateMutexW(nullptr, FALSE, argv[1]);
    if (!handle) return 3;
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)) * 1000);
    CloseHandle(handle);
    return 0;
}
