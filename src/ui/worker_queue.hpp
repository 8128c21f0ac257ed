// The queue from the pipeline workers to the window: unbounded, first in first
// out, many senders, the UI thread the only receiver, and a receive that never
// blocks (the window drains it when woken).
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "base/thread.hpp"
#include "pipeline/worker_message.hpp"

namespace nmb {

class WorkerQueue {
public:
    void Push(WorkerMessage message) {
        Locked held(lock_);
        messages_.push_back(std::move(message));
    }
    // The oldest message, or nothing when the queue is empty.
    std::optional<WorkerMessage> TryReceive() {
        Locked held(lock_);
        if (messages_.empty()) return std::nullopt;
        WorkerMessage message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }
    bool Empty() {
        Locked held(lock_);
        return messages_.empty();
    }

private:
    Lock lock_;
    std::deque<WorkerMessage> messages_;
};

}  // namespace nmb
