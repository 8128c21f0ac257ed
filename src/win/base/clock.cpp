// base/clock.hpp with the performance counter.
#include "base/clock.hpp"

#include <windows.h>

namespace nmb {

SteadyClock::time_point SteadyClock::now() noexcept {
    // Neither call fails on Windows XP and later; the frequency is fixed at boot.
    LARGE_INTEGER counter, ticks_per_second;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&ticks_per_second);
    const long long frequency = ticks_per_second.QuadPart;
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const long long seconds = counter.QuadPart / frequency;
    const long long rest = counter.QuadPart % frequency;
    return time_point(duration(seconds * 1'000'000'000LL + rest * 1'000'000'000LL / frequency));
}

}  // namespace nmb
