// Imports GetDpiForSystem (Windows 10 1607) directly: the PE test's Windows 7
// check must name it.
#include <windows.h>

int wmain() { return static_cast<int>(GetDpiForSystem()); }
