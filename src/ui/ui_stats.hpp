// Which install events the window raises: derived from what its update rules
// did with a user input or a worker message, by comparing the model before and
// after. Pure; the window posts the lists in order.
#pragma once

#include <string>
#include <vector>

#include "pipeline/worker_message.hpp"
#include "stats/events.hpp"
#include "ui/model.hpp"

namespace nmb {

// Zero, one or two events for a user input. `before` is the model before the
// update, `action` what the update returned, `popup_after` the popup after it,
// `last_error` a copy of LastDownloadError taken when the input is handled.
std::vector<StatEvent> UiEventStats(const UiModel& before, const UiEvent& event, const Action& action,
                                    const Popup& popup_after, const std::string& last_error);

// Zero or one event for a worker message applied to the model.
std::vector<StatEvent> WorkerMessageStats(const UiModel& before, const WorkerMessage& message, const UiModel& after);

}  // namespace nmb
