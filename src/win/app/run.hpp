#pragma once

namespace nmb::win {

// The whole program, from the launch instant to the exit code.
int Run();

}  // namespace nmb::win
