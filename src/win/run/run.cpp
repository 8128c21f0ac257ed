#include "win/run/run.hpp"

namespace nmb::win {

int Run() { return -1; }

}  // namespace nmb::win
