// What the window does with the worker messages found behind one wake-up: each
// is applied in order (the time-left estimate restarts on a new total, the update
// rules change the model, its statistics events go out, the window hides on the
// hand-off, the rules' action runs); then the dialogs are synchronised and the
// window repainted once for the whole batch.
#pragma once

#include <cstddef>
#include <vector>

#include "stats/events.hpp"
#include "ui/model.hpp"
#include "ui/progress.hpp"
#include "ui/worker_queue.hpp"

namespace nmb {

// The window's side of a batch.
class BatchEffects {
public:
    virtual ~BatchEffects() = default;
    virtual void PostStats(std::vector<StatEvent> events) = 0;
    virtual void HideMainWindow() = 0;
    virtual void RunAction(const Action& action) = 0;
    virtual void SyncDialogs() = 0;
    virtual void Repaint() = 0;
};

// Drains the queue without blocking; gives the number of messages applied.
std::size_t DrainWorkerQueue(WorkerQueue& queue, UiModel& model, ProgressEstimator& estimator,
                             BatchEffects& effects);

}  // namespace nmb
