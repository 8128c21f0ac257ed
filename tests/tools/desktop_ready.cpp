// Test tool: brings up the prefix's desktop on the display before a test starts a
// program with windows. Under Wine the first window of a prefix starts explorer.exe
// for the desktop and waits at most 10 s for it; on a loaded machine that wait runs
// out and the program's window is not created at all (a failure of the machine, not
// of the program). This tool tries to create a window until it can, for at most the
// seconds given (default 120), and says "ready" once it could.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const ULONGLONG limit = (argc > 1 ? std::wcstoul(argv[1], nullptr, 10) : 120) * 1000ULL;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        SetLastError(0);
        if (HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                          nullptr)) {
            DestroyWindow(window);
            std::fputs("ready\n", stdout);
            return 0;
        }
        std::printf("no window yet (os error %lu)\n", GetLastError());
        std::fflush(stdout);
        if (GetTickCount64() - start > limit) return 1;
        Sleep(200);  // the pace of the retries; each waits for explorer.exe itself
    }
}
