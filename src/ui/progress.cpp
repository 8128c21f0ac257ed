#include "ui/progress.hpp"

#include <cmath>

namespace nmb {

namespace {

std::uint64_t SaturatingU64(double value) {
    if (!(value > 0)) return 0;  // also NaN
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

void ProgressEstimator::Restart(std::uint64_t done, std::uint64_t total) {
    last_sample = done;
    previous_tick = done;
    seconds_left = kInitialSecondsLeft;
    stalled = false;
    last_total = total;
}

void ProgressEstimator::Observe(std::uint64_t done, std::uint64_t total) {
    if (total != last_total) Restart(done, total);
}

void ProgressEstimator::Tick(std::uint64_t done, std::uint64_t total) {
    stalled = done == previous_tick;
    previous_tick = done;
    const double rate = done > last_sample ? static_cast<double>(done - last_sample) / 5.0 : 0.0;
    if (rate >= 1) {
        seconds_left = done > total ? 0 : SaturatingU64(static_cast<double>(total - done) / rate);
        last_sample = done;
    }
}

std::uint64_t MinutesLeft(std::uint64_t seconds_left) { return seconds_left < 60 ? 1 : seconds_left / 60; }

}  // namespace nmb
