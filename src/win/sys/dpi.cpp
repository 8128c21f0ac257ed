/*
 * Sets the process's DPI awareness and reads the system DPI, looking up the newer user32 functions
 * at run time. BecomeSystemDpiAware belongs before SystemDpi and before any window is created,
 * because Windows tells an unaware process 96 whatever the real scale.
 */
#include "win/sys/dpi.hpp"

#include <windows.h>

#include "win/sys/late_bound.hpp"

namespace nmb::win {

void BecomeSystemDpiAware() {
    using SetContext = BOOL WINAPI(DPI_AWARENESS_CONTEXT);
    if (auto* set = LateBound<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        set(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE);  // the result is ignored, as the manifest's is
    }
}

unsigned ChooseSystemDpi(std::optional<unsigned> for_system, std::optional<int> screen_logpixels) {
    if (for_system && *for_system > 0) return *for_system;
    // The sign is tested before the cast, since a negative int would become a huge unsigned value.
    // With no system value and 144 from the screen the result is 144.
    if (screen_logpixels && *screen_logpixels > 0) return static_cast<unsigned>(*screen_logpixels);
    return 96;
}

unsigned SystemDpi() {
    using GetForSystem = UINT WINAPI();
    std::optional<unsigned> for_system;
    if (auto* get = LateBound<GetForSystem>(L"user32.dll", "GetDpiForSystem")) for_system = get();
    std::optional<int> logpixels;
    // The screen is asked only when the newer function is missing or gave 0.
    if (!for_system || *for_system == 0) {
        if (HDC screen = ::GetDC(nullptr)) {
            logpixels = ::GetDeviceCaps(screen, LOGPIXELSX);
            ::ReleaseDC(nullptr, screen);
        }
    }
    return ChooseSystemDpi(for_system, logpixels);
}

}  // namespace nmb::win
