// The one-off report of the VC runtimes present on the machine.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "stats/events.hpp"
#include "stats/stats.hpp"

namespace nmb {

struct RuntimeInfo {
    bool installed = false;
    std::string version;  // empty when not installed or unreadable
};

// The 13 form fields of the report, in wire order.
FormFieldList RuntimeFields(const CommonValues& values, std::string_view country, const RuntimeInfo& x86,
                            const RuntimeInfo& x64);

// POST {host}/emu_host/miscellaneousstats, one attempt of 100 s.
StatsRequest RuntimeStatsRequest(const CommonValues& values, const CountryAndHost& where, const RuntimeInfo& x86,
                                 const RuntimeInfo& x64);

// Waits for the country lookup, probes "x86" then "x64" and sends the report
// on a transport of its own.
void SendRuntimeReport(StatsContext& context, const std::function<RuntimeInfo(std::string_view arch)>& probe);

}  // namespace nmb
