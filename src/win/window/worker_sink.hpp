// The worker's end of the window's queue: each message is queued, then the main
// window is woken with WM_APP + 1 to drain it.
#pragma once

#include <windows.h>

#include <memory>

#include "pipeline/worker_message.hpp"
#include "ui/worker_queue.hpp"

namespace nmb::win {

class WindowSink final : public WorkerMessageSink {
public:
    WindowSink(std::shared_ptr<WorkerQueue> queue, HWND window) : queue_(std::move(queue)), window_(window) {}
    void send(WorkerMessage message) override {
        queue_->Push(std::move(message));
        PostMessageW(window_, WM_APP + 1, 0, 0);
    }

private:
    std::shared_ptr<WorkerQueue> queue_;
    HWND window_;
};

}  // namespace nmb::win
