/*
 * Estimates the minutes left of a download from byte counts sampled once per tick, and picks the
 * message numbers for the title and detail lines. Tick keeps a sliding window of samples, derives
 * a rate from it and replaces the shown minutes only when ReplacesShownMinutes agrees, so the text
 * stays steady. A changed total discards both samples and estimate.
 */
#include "ui/progress.hpp"

#include "look/strings.hpp"

namespace nmb {

void ProgressEstimator::Restart() {
    samples_.clear();
    total_ = 0;
    shown_.reset();
}

void ProgressEstimator::Observe(std::uint64_t done, std::uint64_t total) {
    (void)done;
    if (total == total_) return;
    Restart();
    total_ = total;
}

void ProgressEstimator::Tick(std::uint64_t done, std::uint64_t total) {
    Observe(done, total);
    // Bytes going back mean a transfer started over: its old rate says nothing.
    if (!samples_.empty() && done < samples_.back()) {
        samples_.clear();
        shown_.reset();
    }
    samples_.push_back(done);
    // One sample more than the window's ticks, because n intervals need n + 1 samples.
    if (samples_.size() > kRateWindowTicks + 1) samples_.erase(samples_.begin());
    // The rate while bytes move: stalls are the waiting text's to tell, and
    // would otherwise make the minutes jump up and back.
    std::size_t moving = 0;
    for (std::size_t i = 1; i < samples_.size(); ++i) moving += samples_[i] > samples_[i - 1] ? 1 : 0;
    if (total == 0 || moving < kRateTicks) return;
    if (samples_.back() == samples_[samples_.size() - 2]) return;  // stalled this second: the minutes stay
    // Counts only the intervals in which bytes arrived: 10 samples with 3 stalled intervals give 6
    // ticks of time, not 9.
    const double seconds = static_cast<double>(moving) * kProgressTickMs / 1000.0;
    const double rate = static_cast<double>(samples_.back() - samples_.front()) / seconds;
    const double left = done >= total ? 0.0 : static_cast<double>(total - done) / rate;
    // Capped before the cast, since converting a double too large for the integer type is
    // undefined.
    const std::uint64_t estimate =
        left >= 1e18 ? WholeMinutes(static_cast<std::uint64_t>(1e18)) : WholeMinutes(static_cast<std::uint64_t>(left));
    if (!shown_ || ReplacesShownMinutes(*shown_, estimate)) shown_ = estimate;
}

// Rounds up and never goes below 1: 0 and 60 seconds give 1, 61 and 120 give 2, 121 gives 3.
std::uint64_t WholeMinutes(std::uint64_t seconds) { return seconds <= 60 ? 1 : (seconds - 1) / 60 + 1; }

// Falls are taken at once, rises only when clear: with 10 shown, 12 is ignored (2 is not above 10
// / 4 = 2) and 13 is taken.
bool ReplacesShownMinutes(std::uint64_t shown, std::uint64_t estimate) {
    if (estimate <= shown) return true;
    return estimate > shown + 1 && estimate - shown > shown / 4;
}

std::size_t DownloadTitleMessage(Stage stage, DownloadWait waiting) {
    // Checking comes first, so its title wins over whatever the download waits for.
    if (stage == Stage::Checking) return 13;
    switch (waiting) {
        case DownloadWait::Connection: return 15;
        case DownloadWait::Server: return kMessageRetrying;
        case DownloadWait::None: break;
    }
    return 14;
}

std::size_t DownloadDetailMessage(std::uint64_t done, std::uint64_t total, std::optional<std::uint64_t> minutes_left) {
    if (total == 0 || done == 0) return 16;
    if (!minutes_left) return kMessageCalculatingTimeLeft;
    return *minutes_left == 1 ? kMessageOneMinuteLeft : 17;
}

}  // namespace nmb
