// Stand-in for the full installer in tests and in the demo: it writes the command
// line it received (UTF-8) to the file named by NMB_STANDIN_RECORD and exits with the
// code in NMB_STANDIN_EXIT_CODE (0 when unset).
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain() {
    const wchar_t* line = GetCommandLineW();
    wchar_t record[1024];
    DWORD n = GetEnvironmentVariableW(L"NMB_STANDIN_RECORD", record, 1024);
    if (n > 0 && n < 1024) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
        std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
        if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), bytes, nullptr, nullptr);
        HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    wchar_t code[32];
    n = GetEnvironmentVariableW(L"NMB_STANDIN_EXIT_CODE", code, 32);
    return (n > 0 && n < 32) ? static_cast<int>(std::wcstol(code, nullptr, 10)) : 0;
}
