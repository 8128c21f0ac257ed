#include "win/run/delay_load.hpp"

#include <windows.h>
#include <delayimp.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"
#include "win/sys/late_bound.hpp"

namespace nmb::win {

namespace {

// Set while this thread ends the run for a failed delay load: the report that
// follows may need the very DLL that failed.
thread_local bool t_failing = false;
// The first failure ends the run; others meanwhile (another thread, the same DLL)
// are not logged again.
std::atomic<bool> g_fatal_logged{false};

constexpr char kPicturesDll[] = "gdiplus.dll";

std::string FunctionName(const DelayLoadInfo& info) {
    if (info.dlp.fImportByName) return info.dlp.szProcName ? info.dlp.szProcName : "?";
    return Format("#{}", static_cast<unsigned long>(info.dlp.dwOrdinal));
}

// Stand-ins for every function of a DLL that is not there. x64 has one calling
// convention and the caller cleans up, so one stand-in fits any signature.
// Every GDI+ flat function returns a Status: GenericError.
extern "C" std::uintptr_t PicturesUnavailable() {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return 1;
}

// The others report failure the Win32 way: FALSE or a null handle.
extern "C" std::uintptr_t FunctionUnavailable() {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
}

// A failed delay load: logged, then either the end of the run or, for the
// pictures' DLL (and during a fatal report), the stand-ins above.
FARPROC OnFailure(const DelayLoadInfo& info, bool loaded, DWORD error) {
    const std::string dll = info.szDll ? info.szDll : "?";
    std::string text = DelayFailureText(dll, FunctionName(info), loaded, error);
    const bool pictures = EqualsIgnoreAsciiCase(dll, kPicturesDll);
    HMODULE own = ::GetModuleHandleW(nullptr);
    if (FailureKind(dll, t_failing) == DelayFailureKind::Unavailable) {
        // A DLL that did not load is answered with our own module, which exports
        // nothing: each of its functions then comes back here as missing, quietly.
        if (!loaded) {
            // During a fatal report the failure was logged once already.
            if (!t_failing) LogLine(pictures ? text + "; drawing without pictures" : text);
            return reinterpret_cast<FARPROC>(own);
        }
        if (info.hmodCur != own) LogLine(text);
        return reinterpret_cast<FARPROC>(pictures ? PicturesUnavailable : FunctionUnavailable);
    }
    if (!g_fatal_logged.exchange(true)) LogLine(text);
    t_failing = true;
    FatalError(std::move(text));
}

// Loads every delay-loaded DLL from System32 by its full path, so that a DLL of
// the same name elsewhere (the Downloads folder) is never searched for, even on a
// Windows without SetDefaultDllDirectories. The delay-load helper never gets to
// search for it itself.
FARPROC WINAPI NotifyHook(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    DWORD error = ERROR_PATH_NOT_FOUND;
    if (length > 0 && length < MAX_PATH) {
        std::wstring path(folder, length);
        path += L'\\';
        path += Wide(info->szDll);
        if (HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, 0)) return reinterpret_cast<FARPROC>(module);
        error = ::GetLastError();
    }
    return OnFailure(*info, false, error);
}

FARPROC WINAPI FailureHook(unsigned notification, PDelayLoadInfo info) {
    if (!info || notification != dliFailGetProc) return nullptr;
    return OnFailure(*info, true, info->dwLastError);
}

}  // namespace

DelayFailureKind FailureKind(std::string_view dll, bool reporting_on_this_thread) {
    if (reporting_on_this_thread || EqualsIgnoreAsciiCase(dll, kPicturesDll)) return DelayFailureKind::Unavailable;
    return DelayFailureKind::Fatal;
}

std::string DelayFailureText(std::string_view dll, std::string_view function, bool loaded, std::uint32_t error) {
    if (loaded) return Format("{} has no {} (os error {})", dll, function, static_cast<unsigned long>(error));
    return Format("{} could not be loaded for {} (os error {})", dll, function, static_cast<unsigned long>(error));
}

void LimitDllLoading() {
    // Windows 7 has SetDefaultDllDirectories only with its safe-DLL-search
    // update; without it the full-path loads below still hold.
    using SetDefaultDirectories = BOOL WINAPI(DWORD);
    if (auto* set = LateBound<SetDefaultDirectories>(L"kernel32.dll", "SetDefaultDllDirectories")) {
        set(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    ::SetDllDirectoryW(L"");
    __pfnDliNotifyHook2 = NotifyHook;
    __pfnDliFailureHook2 = FailureHook;
    // abort() at the end of a fatal error writes to the (absent) error stream
    // rather than showing the C runtime's message box over the user's desktop.
    _set_error_mode(_OUT_TO_STDERR);
}

}  // namespace nmb::win
