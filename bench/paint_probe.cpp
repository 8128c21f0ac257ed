// Measures how long a program takes from its start to its first picture on the
// screen: waits until the screen is empty at one pixel (the virtual display's root
// is black, so a window of an earlier round that is still going away is not taken
// for a paint), starts the program, then reads that pixel in a tight loop until it
// is no longer the empty colour (both programs paint the centre).
//
//   paint_probe <exe> <x> <y> [timeout ms]    prints "first paint <ms> ms"
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const int x = _wtoi(argv[2]);
    const int y = _wtoi(argv[3]);
    const DWORD timeout = argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : 60000;
    HDC screen = GetDC(nullptr);
    constexpr COLORREF kEmpty = RGB(0, 0, 0);
    const DWORD waited_from = GetTickCount();
    while (GetPixel(screen, x, y) != kEmpty) {
        if (GetTickCount() - waited_from > timeout) {
            std::printf("the screen did not become empty within %lu ms\n", timeout);
            ReleaseDC(nullptr, screen);
            return 4;
        }
        Sleep(5);
    }
    const COLORREF before = kEmpty;
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("cannot start: %lu\n", GetLastError());
        return 3;
    }
    double elapsed = 0;
    bool seen = false;
    for (;;) {
        QueryPerformanceCounter(&now);
        elapsed = static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
        if (GetPixel(screen, x, y) != before) {
            seen = true;
            break;
        }
        if (elapsed > timeout) break;
        Sleep(1);
    }
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ReleaseDC(nullptr, screen);
    if (!seen) {
        std::printf("no paint within %lu ms\n", timeout);
        return 1;
    }
    std::printf("first paint %.1f ms\n", elapsed);
    return 0;
}
