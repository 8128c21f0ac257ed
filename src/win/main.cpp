// The program's entry: the whole run is Run(); its result is the exit code.
//
// DLLs. The program runs elevated, usually from the user's Downloads folder,
// where any unelevated program can drop a DLL; the loader would look there
// first. So:
// - The import table names only known DLLs: kernel32, user32, gdi32, advapi32,
//   shell32, ole32 and msvcrt (the C runtime). Windows maps every DLL on its
//   KnownDLLs list from System32 without searching for it, so a file of that
//   name beside the program is never loaded. tests/e2e/test_pe.py holds the
//   list and fails on any other import.
// - Every other system DLL (winhttp, bcrypt, gdiplus, uxtheme, version, ...) is
//   delay-loaded (cmake/DelayLoad.cmake): nothing of it is loaded before its
//   first call, which comes after LimitDllLoading, and then from System32 by
//   its full path.
// - Before anything else runs, LoadLibrary is limited to System32, and the
//   current folder leaves the search path.
// - The linker's dependent-load flag (System32 for the imports of what we
//   load) is not set: GNU ld does not write the load-configuration directory.
//   The DLLs we load are system DLLs whose own imports Windows resolves from
//   System32 and the KnownDLLs.
// - The import table names only functions that Windows 7 SP1 has (the same
//   test holds that list too); newer ones are looked up at run time
//   (win/sys/late_bound.hpp), or the loader would refuse to start the program.
// The C runtime's start-up and our static constructors run before wWinMain;
// they call nothing of a delay-loaded DLL.
#include <windows.h>

#include "win/app/run.hpp"
#include "win/run/delay_load.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    nmb::win::LimitDllLoading();
    return nmb::win::Run();
}
