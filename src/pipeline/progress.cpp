#include "pipeline/progress.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/format.hpp"

namespace nmb {

DownloadWait WaitAfterFailedAttempt(std::optional<std::uint16_t> status) {
    if (!status || *status == 200 || *status == 206) return DownloadWait::Connection;
    return DownloadWait::Server;
}

void ProgressTracker::StartJob(Time now, std::uint64_t before, std::uint64_t after) {
    // Counts are per job: a job that fails before its first report has reported 0.
    before_ = before;
    after_ = after;
    last_position_ = 0;
    job_reported_ = false;
    held_.reset();
    last_sent_ = now - std::chrono::seconds(1);
    request_open_ = false;
}

ProgressTracker::Messages ProgressTracker::EndJob() {
    Messages out;
    if (held_) Send(out, *held_, last_sent_);
    request_open_ = false;
    return out;
}

void ProgressTracker::Send(Messages& out, WorkerMessage message, Time now) {
    if (message.kind == WorkerMessageKind::Progress) {
        held_.reset();
        last_sent_ = now;
        const std::pair<std::uint64_t, std::uint64_t> progress{message.done, message.total};
        // A report the window already has says nothing new.
        if (last_progress_ == progress) return;
        last_progress_ = progress;
    }
    out.push_back(std::move(message));
}

void ProgressTracker::Flush(Messages& out, Time now) {
    if (held_) Send(out, *held_, now);
}

ProgressTracker::Messages ProgressTracker::Report(Time now, std::uint64_t done, std::uint64_t total) {
    Messages out;
    // What a job finds on disk at its start did not just arrive.
    const bool moved = job_reported_ && done != last_position_;
    if (moved) quiet_since_ = now;
    job_reported_ = true;
    last_position_ = done;
    // The install's one progress: earlier jobs are in, later ones still to come.
    const std::uint64_t overall_done = before_ + done;
    const std::uint64_t overall_total = total == 0 ? 0 : before_ + total + after_;
    WorkerMessage report = WorkerMessage::Progress(overall_done, overall_total);

    if (waiting_ != DownloadWait::None && moved) {
        // Bytes again after a wait: the window goes back to the percentage at once.
        Send(out, std::move(report), now);
        waiting_ = DownloadWait::None;
        out.push_back(WorkerMessage::Waiting(waiting_));
    } else if (done == total || now - last_sent_ >= kProgressInterval) {
        // The final report of a job is always sent.
        Send(out, std::move(report), now);
    } else {
        held_ = std::move(report);
    }
    return out;
}

void ProgressTracker::AttemptStarted(Time now) {
    request_open_ = true;
    quiet_since_ = now;
}

ProgressTracker::Messages ProgressTracker::AttemptFailed(Time now, std::optional<std::uint16_t> status) {
    Messages out;
    Flush(out, now);
    request_open_ = false;
    const DownloadWait wait = WaitAfterFailedAttempt(status);
    if (wait != waiting_) {
        waiting_ = wait;
        out.push_back(WorkerMessage::Waiting(wait));
    }
    return out;
}

ProgressTracker::Messages ProgressTracker::Poll(Time now) {
    Messages out;
    if (held_ && now - last_sent_ >= kProgressInterval) Flush(out, now);
    if (request_open_ && waiting_ == DownloadWait::None && now - quiet_since_ >= kNoDataWait) {
        Flush(out, now);
        waiting_ = DownloadWait::Connection;
        out.push_back(WorkerMessage::Waiting(waiting_));
    }
    return out;
}

std::optional<ProgressTracker::Time> ProgressTracker::NextWake() const {
    std::optional<Time> wake;
    if (held_) wake = last_sent_ + kProgressInterval;
    if (request_open_ && waiting_ == DownloadWait::None) {
        const Time quiet = quiet_since_ + kNoDataWait;
        wake = wake ? std::min(*wake, quiet) : quiet;
    }
    return wake;
}

ProgressReporter::ProgressReporter(Hooks hooks) : hooks_(std::move(hooks)) {
    // The thread only asks the clock, posts to the window and logs.
    auto started = Thread::Start([this] { Wakeful(); }, Thread::kSmallStack);
    if (!started) FatalError(Format("cannot start the progress thread: {}", started.error()));
    thread_ = std::move(*started);
}

ProgressReporter::~ProgressReporter() {
    {
        Locked held(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ProgressReporter::SendAll(const ProgressTracker::Messages& messages) {
    for (const WorkerMessage& message : messages) hooks_.send(message);
}

void ProgressReporter::StartJob(std::uint64_t before, std::uint64_t after) {
    Locked held(lock_);
    tracker_.StartJob(hooks_.now(), before, after);
}

void ProgressReporter::EndJob() {
    Locked held(lock_);
    SendAll(tracker_.EndJob());
}

void ProgressReporter::Report(std::uint64_t done, std::uint64_t total) {
    if (done > 0 && hooks_.download_started) hooks_.download_started();
    {
        Locked held(lock_);
        SendAll(tracker_.Report(hooks_.now(), done, total));
    }
    changed_.notify_all();
}

void ProgressReporter::AttemptStarted() {
    {
        Locked held(lock_);
        tracker_.AttemptStarted(hooks_.now());
    }
    changed_.notify_all();
}

void ProgressReporter::AttemptFailed(std::optional<std::uint16_t> status) {
    Locked held(lock_);
    SendAll(tracker_.AttemptFailed(hooks_.now(), status));
}

std::uint64_t ProgressReporter::last_position() const {
    Locked held(lock_);
    return tracker_.last_position();
}

// Sends what falls due while the worker is busy elsewhere: it sleeps until the
// tracker's next wake-up, or until a call changes what it waits for.
void ProgressReporter::Wakeful() {
    Locked held(lock_);
    while (!stopping_) {
        const std::optional<Clock::time_point> wake = tracker_.NextWake();
        const Clock::time_point now = hooks_.now();
        if (!wake) {
            changed_.wait(lock_);
        } else if (now < *wake) {
            changed_.wait_for(lock_, std::chrono::ceil<std::chrono::milliseconds>(*wake - now));
        } else {
            SendAll(tracker_.Poll(hooks_.now()));
        }
    }
}

}  // namespace nmb
