// The time left on the download screens and the texts chosen from it: the rate
// is measured over the last seconds in which bytes of the install's one progress
// moved, nothing is claimed until it has been measured for a few seconds, and
// the minutes shown do not climb back on the noise between ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pipeline/worker_message.hpp"
#include "ui/model.hpp"

namespace nmb {

inline constexpr std::uint32_t kProgressTickMs = 1000;
// Seconds with bytes moving before a rate is trusted, and the most the rate looks back.
inline constexpr std::size_t kRateTicks = 5;
inline constexpr std::size_t kRateWindowTicks = 10;

class ProgressEstimator {
public:
    // A new worker: nothing measured.
    void Restart();
    // A Progress message: a changed total starts the measuring again.
    void Observe(std::uint64_t done, std::uint64_t total);
    // The timer, once a second.
    void Tick(std::uint64_t done, std::uint64_t total);
    // Whole minutes left, at least 1; nothing while still calculating.
    std::optional<std::uint64_t> minutes_left() const { return shown_; }

    bool operator==(const ProgressEstimator&) const = default;

private:
    std::vector<std::uint64_t> samples_;  // done at the last ticks, oldest first
    std::uint64_t total_ = 0;
    std::optional<std::uint64_t> shown_;
};

// Minutes for a number of seconds: rounded up, at least 1.
std::uint64_t WholeMinutes(std::uint64_t seconds);

// Whether a new estimate replaces the minutes shown: always downwards, upwards
// only when it is more than a quarter (and a minute) above them, since a rate
// over a few seconds wobbles by less.
bool ReplacesShownMinutes(std::uint64_t shown, std::uint64_t estimate);

// Message of the download screens' title: "Checking system requirements" while
// checking, the waiting texts while the download waits, else "Downloading".
std::size_t DownloadTitleMessage(Stage stage, DownloadWait waiting);

// Message of the detail line: the "starts when complete" line until bytes and
// the total are known, then the sizes with the time left: calculating, one
// minute, or {mins} minutes.
std::size_t DownloadDetailMessage(std::uint64_t done, std::uint64_t total, std::optional<std::uint64_t> minutes_left);

}  // namespace nmb
