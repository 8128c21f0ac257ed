/*
 * Builds the run log's file name and lines from a local time, zero-padding its fields so that file
 * names from different seconds sort by time.
 */
#include "run/log_format.hpp"

#include "base/format.hpp"

namespace nmb {

std::string RunLogFileName(const LocalTime& t, std::uint32_t process_id) {
    return Format("microinstaller-{:04}{:02}{:02}-{:02}{:02}{:02}-{}.log", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, process_id);
}

std::string RunLogLine(const LocalTime& t, std::string_view text) {
    std::string line = Format("{:02}:{:02}:{:02}.{:03} {}", t.hour, t.minute, t.second, t.millisecond, text);
    line += '\n';
    return line;
}

}  // namespace nmb
