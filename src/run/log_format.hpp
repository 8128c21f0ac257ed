// Texts of the run log: its file name and its line format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nmb {

struct LocalTime {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// "microinstaller-YYYYMMDD-HHMMSS-<pid>.log"
std::string RunLogFileName(const LocalTime& time, std::uint32_t process_id);

// "HH:MM:SS.mmm text\n"
std::string RunLogLine(const LocalTime& time, std::string_view text);

}  // namespace nmb
