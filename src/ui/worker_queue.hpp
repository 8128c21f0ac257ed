// The queue from the pipeline workers to the window: unbounded, first in first
// out, many senders, the UI thread the only receiver, and a receive that never
// blocks (the window drains it when woken).
#pragma once

#include <deque>
#include <optional>

#include "base/thread.hpp"
#include "pipeline/worker_message.hpp"

namespace nmb {

class WorkerQueue {
public:
    void Push(WorkerMessage message);
    // The oldest message, or nothing when the queue is empty.
    std::optional<WorkerMessage> TryReceive();
    bool Empty();

private:
    Lock lock_;
    std::deque<WorkerMessage> messages_;
};

}  // namespace nmb
