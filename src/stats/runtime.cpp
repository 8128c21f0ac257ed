/*
 * Builds one form post about the x86 and x64 runtimes and sends it from the calling thread,
 * bypassing the queue of the stats context. The context supplies the common values, the country
 * with its host, the log and the way to open a transport. The fields feed the request, and the
 * request goes out on a transport that lives only for this call.
 */
#include "stats/runtime.hpp"

#include "base/format.hpp"
#include "base/text.hpp"
#include "stats/form.hpp"

namespace nmb {

FormFieldList RuntimeFields(const CommonValues& values, std::string_view country, const RuntimeInfo& x86,
                            const RuntimeInfo& x64) {
    // The flags go out as the capitalised words True and False, not as JSON literals.
    auto flag = [](const RuntimeInfo& info) { return std::string(info.installed ? "True" : "False"); };
    // Registry values can hold any text: escaped, so the service always gets JSON.
    std::string extra = Format(R"({{"x86_version":"{}","x64_version":"{}"}})", JsonEscape(x86.version),
                               JsonEscape(x64.version));
    return {
        {"tag", "vc_runtime_stats"},
        {"event_type", "vc_runtime_info"},
        {"oem", values.oem},
        {"country", std::string(country)},
        {"player_version", values.product_version},
        {"guid", values.machine_id},
        {"machine_id", values.machine_id},
        {"version_machine_id", values.version_machine_id},
        {"android_image", values.image},
        {"instance", values.image},
        {"x86", flag(x86)},
        {"x64", flag(x64)},
        {"extra_info", std::move(extra)},
    };
}

StatsRequest RuntimeStatsRequest(const CommonValues& values, const CountryAndHost& where, const RuntimeInfo& x86,
                                 const RuntimeInfo& x64) {
    StatsRequest request;
    // Trailing slashes go first, so a host ending in "/" does not give "//emu_host".
    request.url = std::string(TrimTrailing(where.host, '/')) + "/emu_host/miscellaneousstats";
    request.headers = EventHeaders(values);
    request.body = FormEncode(RuntimeFields(values, where.country, x86, x64));
    request.method = "POST";
    request.attempts = 1;
    request.timeout_ms = 100000;
    return request;
}

void SendRuntimeReport(StatsContext& context, const std::function<RuntimeInfo(std::string_view arch)>& probe) {
    // Blocks with no time limit until the country slot is filled, so it must not run on the sender
    // thread, which normally fills it.
    const CountryAndHost where = context.AwaitCountry();
    const RuntimeInfo x86 = probe("x86");
    const RuntimeInfo x64 = probe("x64");
    const StatsRequest request = RuntimeStatsRequest(context.common(), where, x86, x64);
    if (!context.platform().open_transport) return;
    auto transport = context.platform().open_transport();
    // A transport that fails to open ends the report with a log line; nothing is kept for a later
    // try.
    if (!transport) {
        context.Log(Format("stats: {}", transport.error()));
        return;
    }
    auto log = [&context](std::string_view line) { context.Log(line); };
    SendStatRequest(**transport, request, log, context.platform().bases);
}

}  // namespace nmb
