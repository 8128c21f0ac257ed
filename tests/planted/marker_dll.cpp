// A DLL that tells when it is loaded: DllMain writes a marker file named after
// the file this DLL was loaded as ("<name>.loaded", holding the path of the
// program that loaded it) into the folder named by NMB_PLANTED_MARKER. Copies of
// it are planted beside the installer under the names of the DLLs it uses.
#include <windows.h>

#include <string>

namespace {

void WriteMarker(HMODULE self) {
    wchar_t folder[MAX_PATH];
    DWORD length = ::GetEnvironmentVariableW(L"NMB_PLANTED_MARKER", folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    wchar_t module[MAX_PATH];
    if (::GetModuleFileNameW(self, module, MAX_PATH) == 0) return;
    std::wstring name(module);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    std::wstring marker = std::wstring(folder) + L"\\" + name + L".loaded";
    HANDLE file = ::CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    wchar_t program[MAX_PATH];
    DWORD program_length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    DWORD written = 0;
    ::WriteFile(file, program, program_length * sizeof(wchar_t), &written, nullptr);
    ::WriteFile(file, L"\n", sizeof(wchar_t), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) WriteMarker(self);
    return TRUE;
}

// What the control program imports from version.dll, so that a copy planted
// under that name satisfies its import table and really gets to run DllMain.
extern "C" __declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD handle) {
    if (handle) *handle = 0;
    ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}
