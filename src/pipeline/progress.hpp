// The download progress the worker forwards to the window: at most one report
// every 200 ms per job, the final one always.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "pipeline/worker_message.hpp"

namespace nmb {

inline constexpr std::chrono::milliseconds kProgressInterval{200};

class ProgressReporter {
public:
    using Clock = std::chrono::steady_clock;
    struct Hooks {
        std::function<Clock::time_point()> now;
        std::function<void(WorkerMessage)> send;
        std::function<void()> download_started;  // called on every report above 0; the event is once-only
    };

    explicit ProgressReporter(Hooks hooks) : hooks_(std::move(hooks)) {}

    // A new job: nothing reported yet, and its first report goes out at once.
    void StartJob();
    // The engine's progress sink.
    void Report(std::uint64_t done, std::uint64_t total);
    // The position of the last report (the failure event carries it).
    std::uint64_t last_position() const { return last_position_; }

private:
    Hooks hooks_;
    std::uint64_t last_position_ = 0;
    Clock::time_point last_sent_{};
};

}  // namespace nmb
