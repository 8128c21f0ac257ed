/*
 * Builds the closing event from the model's stage and byte count.
 */
#include "ui/session_end.hpp"

#include "base/format.hpp"

namespace nmb {

StatEvent SessionEndStat(const UiModel& model) {
    return FailureStat("mi_closed", "session_end", StageName(model.stage), Decimal(model.done));
}

}  // namespace nmb
