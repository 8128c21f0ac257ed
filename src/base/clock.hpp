// The program's monotonic clock, for timeouts and rates. It meets the standard
// clock requirements, so durations and time points work as with
// std::chrono::steady_clock; in the Windows build it reads the performance
// counter itself (src/win/base/clock.cpp), so that the C++ runtime's clocks and
// the POSIX clock emulation behind them are not linked.
#pragma once

#include <chrono>

namespace nmb {

struct SteadyClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SteadyClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

}  // namespace nmb
