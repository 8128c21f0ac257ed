/*
 * Works one batch of queued worker messages through the model and hands the results to the
 * window's BatchEffects, leaving the dialog sync and the repaint until the queue is empty.
 */
#include "ui/drain.hpp"

#include "ui/ui_stats.hpp"
#include "ui/update.hpp"

namespace nmb {

std::size_t DrainWorkerQueue(WorkerQueue& queue, UiModel& model, ProgressEstimator& estimator,
                             BatchEffects& effects) {
    std::size_t applied = 0;
    while (std::optional<WorkerMessage> message = queue.TryReceive()) {
        if (message->kind == WorkerMessageKind::Progress) estimator.Observe(message->done, message->total);
        // The copy must come before Apply, which changes the model in place; the statistics
        // compare the states on both sides of the message.
        const UiModel before = model;
        const Action action = Apply(model, *message);
        std::vector<StatEvent> events = WorkerMessageStats(before, *message, model);
        if (!events.empty()) effects.PostStats(std::move(events));
        if (message->kind == WorkerMessageKind::HandedOff) effects.HideMainWindow();
        effects.RunAction(action);
        ++applied;
    }
    effects.SyncDialogs();
    effects.Repaint();
    return applied;
}

}  // namespace nmb
