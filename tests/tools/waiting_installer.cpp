// Test tool: a full installer that takes its time. It writes "started" to the
// file named by NMB_WAIT_STARTED, then waits until the file named by NMB_WAIT_GO
// exists (at most 120 s) and exits with 0. The end-to-end tests change the
// download folder behind the micro-installer's back meanwhile.
#include <windows.h>

int wmain() {
    wchar_t started[1024], go[1024];
    DWORD n = GetEnvironmentVariableW(L"NMB_WAIT_STARTED", started, 1024);
    if (n == 0 || n >= 1024) return 2;
    n = GetEnvironmentVariableW(L"NMB_WAIT_GO", go, 1024);
    if (n == 0 || n >= 1024) return 2;
    HANDLE file = CreateFileW(started, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, "started", 7, &written, nullptr);
    CloseHandle(file);
    for (int i = 0; i < 1200 && GetFileAttributesW(go) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    return 0;
}
