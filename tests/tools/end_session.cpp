// Test tool: tells the installer's main window that the Windows session ends, as
// Windows does at logoff. Prints what WM_QUERYENDSESSION answered.
// Usage: end_session [cancel]   (cancel: the session goes on after the query)
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    HWND main = FindWindowW(L"VantaraMicroInstaller", nullptr);
    if (!main) return 2;
    const LRESULT allowed = SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    std::printf("WM_QUERYENDSESSION answered %d\n", static_cast<int>(allowed));
    std::fflush(stdout);
    const bool ends = !(argc > 1 && lstrcmpW(argv[1], L"cancel") == 0);
    SendMessageW(main, WM_ENDSESSION, ends ? TRUE : FALSE, ENDSESSION_LOGOFF);
    return 0;
}
