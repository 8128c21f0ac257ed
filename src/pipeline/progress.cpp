#include "pipeline/progress.hpp"

namespace nmb {

void ProgressReporter::StartJob() {
    // Counts are per job: a job that fails before its first report has reported 0.
    last_position_ = 0;
    last_sent_ = hooks_.now() - std::chrono::seconds(1);
}

void ProgressReporter::Report(std::uint64_t done, std::uint64_t total) {
    last_position_ = done;
    if (done > 0 && hooks_.download_started) hooks_.download_started();
    const Clock::time_point now = hooks_.now();
    if (done != total && now - last_sent_ < kProgressInterval) return;
    hooks_.send(WorkerMessage::Progress(done, total));
    last_sent_ = now;
}

}  // namespace nmb
