// The program's entry: the whole run is Run(); its result is the exit code.
#include <windows.h>

#include "win/app/run.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return nmb::win::Run(); }
