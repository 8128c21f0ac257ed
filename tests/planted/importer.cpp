// The control case of the planted-DLL test: a program that imports version.dll
// directly in its import table and sets no DLL search restriction, as an
// installer without our start-up would. A version.dll planted beside it is
// loaded, so its marker appears.
#include <windows.h>

#include <cstdio>

int wmain() {
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(L"C:\\windows\\system32\\kernel32.dll", &handle);
    std::printf("version info size %lu\n", static_cast<unsigned long>(size));
    return 0;
}
