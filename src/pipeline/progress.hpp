// What the worker tells the window about its downloads: one progress over both
// files, at most one report every 200 ms with the latest bytes always told (a
// held-back report goes out at most 200 ms late), and a waiting notice when an
// attempt fails or nothing has arrived for a few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/thread.hpp"
#include "pipeline/worker_message.hpp"

namespace nmb {

inline constexpr std::chrono::milliseconds kProgressInterval{200};
// A request open this long without a byte: the window says it waits for the connection.
inline constexpr std::chrono::milliseconds kNoDataWait{3000};

// What the window says while a failed attempt waits for the next: the server
// answered with an error status, or no usable answer came (none, or a 200/206
// whose body broke off).
DownloadWait WaitAfterFailedAttempt(std::optional<std::uint16_t> status);

// The decisions of the progress reports, free of threads and clocks: every call
// takes the time and gives the messages to send now, in order.
class ProgressTracker {
public:
    using Clock = SteadyClock;
    using Time = Clock::time_point;
    using Messages = std::vector<WorkerMessage>;

    // A job begins. `before`: bytes of the install that earlier jobs brought;
    // `after`: the known length of the jobs still to come. The job's first report
    // goes out at once.
    void StartJob(Time now, std::uint64_t before, std::uint64_t after);
    // The job is over: a held-back report goes out, and nothing waits for its data.
    Messages EndJob();
    // The engine's progress sink: bytes of the current job and its total (0 = unknown).
    // Bytes arriving after a waiting notice end it (Waiting with DownloadWait::None).
    Messages Report(Time now, std::uint64_t done, std::uint64_t total);
    // A request goes out (a download attempt, or one of the lookups before them).
    void AttemptStarted(Time now);
    // It failed; `status` as for WaitAfterFailedAttempt.
    Messages AttemptFailed(Time now, std::optional<std::uint16_t> status);
    // What has fallen due by now: a held-back report, the notice that nothing arrives.
    Messages Poll(Time now);
    // When Poll has something to do next; nothing while there is nothing to wait for.
    std::optional<Time> NextWake() const;

    // Bytes of the current job in its last report (the failure event carries them).
    std::uint64_t last_position() const { return last_position_; }

private:
    void Send(Messages& out, WorkerMessage message, Time now);
    void Flush(Messages& out, Time now);

    std::uint64_t before_ = 0;
    std::uint64_t after_ = 0;
    std::uint64_t last_position_ = 0;
    bool job_reported_ = false;
    std::optional<WorkerMessage> held_;  // the latest report not sent yet
    Time last_sent_{};
    std::optional<std::pair<std::uint64_t, std::uint64_t>> last_progress_;  // (done, total) last sent
    DownloadWait waiting_ = DownloadWait::None;  // as the window was last told
    bool request_open_ = false;
    Time quiet_since_{};  // the request's start or its last byte
};

// The tracker on the worker thread, with a small thread of its own that sends
// what falls due while the worker is blocked in a read or a backoff wait. Every
// message goes out under one lock, so they reach the sink in order.
class ProgressReporter {
public:
    using Clock = ProgressTracker::Clock;
    struct Hooks {
        std::function<Clock::time_point()> now;
        std::function<void(WorkerMessage)> send;
        std::function<void()> download_started;  // called on every report above 0; the event is once-only
    };

    explicit ProgressReporter(Hooks hooks);
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    void StartJob(std::uint64_t before, std::uint64_t after);
    void EndJob();
    void Report(std::uint64_t done, std::uint64_t total);
    void AttemptStarted();
    void AttemptFailed(std::optional<std::uint16_t> status);
    std::uint64_t last_position() const;

private:
    void SendAll(const ProgressTracker::Messages& messages);
    void Wakeful();

    Hooks hooks_;
    mutable Lock lock_;
    Condition changed_;
    ProgressTracker tracker_;
    bool stopping_ = false;
    Thread thread_;
};

}  // namespace nmb
