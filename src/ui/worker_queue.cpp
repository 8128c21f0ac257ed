// Out of line and built with exception handling: a push that runs out of memory
// unwinds through the lock's guard and leaves the queue unlocked.
#include "ui/worker_queue.hpp"

namespace nmb {

void WorkerQueue::Push(WorkerMessage message) {
    Locked held(lock_);
    messages_.push_back(std::move(message));
}

std::optional<WorkerMessage> WorkerQueue::TryReceive() {
    Locked held(lock_);
    if (messages_.empty()) return std::nullopt;
    WorkerMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

bool WorkerQueue::Empty() {
    Locked held(lock_);
    return messages_.empty();
}

}  // namespace nmb
