// System functions that the oldest Windows we start on (7 SP1) lacks. Importing
// one would stop the loader before our first line runs ("The procedure entry
// point ... could not be located"), so they are looked up at run time, each with
// its own fallback at the call site.
#pragma once

#include <windows.h>

#include <type_traits>

namespace nmb::win {

// The function `name` of a module this process has loaded already (kernel32,
// user32 and the other DLLs of the import table), or null when this Windows
// lacks it. Nothing is loaded here, so no DLL is searched for.
template <typename Function>
    requires std::is_function_v<Function>
Function* LateBound(const wchar_t* module, const char* name) {
    HMODULE handle = ::GetModuleHandleW(module);
    if (!handle) return nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

}  // namespace nmb::win
