// What the installer reports when the Windows session ends under it (logoff, a
// restart for updates): the closing event, with the run log, naming the screen
// the user was on and the bytes downloaded so far.
#pragma once

#include "stats/events.hpp"
#include "ui/model.hpp"

namespace nmb {

// mi_closed, error category "session_end", the stage's name as the comment and
// the downloaded bytes.
StatEvent SessionEndStat(const UiModel& model);

}  // namespace nmb
