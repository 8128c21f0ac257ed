// The time-left estimate of the download screens: sampled every five seconds from
// the downloaded bytes, restarted whenever a job with a new total begins.
#pragma once

#include <cstdint>

namespace nmb {

inline constexpr std::uint64_t kInitialSecondsLeft = 240;
inline constexpr std::uint32_t kProgressTickMs = 5000;

struct ProgressEstimator {
    std::uint64_t last_sample = 0;    // downloaded bytes when the estimate was last made
    std::uint64_t previous_tick = 0;  // downloaded bytes at the previous tick
    std::uint64_t seconds_left = kInitialSecondsLeft;
    bool stalled = false;             // nothing arrived between the last two ticks
    std::uint64_t last_total = 0;

    // A new start: both samples at `done`, four minutes left, not stalled.
    void Restart(std::uint64_t done, std::uint64_t total);
    // A Progress message: a changed total means a new job, so the estimate restarts.
    void Observe(std::uint64_t done, std::uint64_t total);
    // The five-second timer.
    void Tick(std::uint64_t done, std::uint64_t total);
    bool operator==(const ProgressEstimator&) const = default;
};

// Minutes shown: 1 below a minute, else whole minutes.
std::uint64_t MinutesLeft(std::uint64_t seconds_left);

}  // namespace nmb
