// The statistics queue and its sender: every thread posts install events
// without waiting for the network; the one "stats" thread looks up the country
// (which picks the statistics host), sends the launch events, then sends the
// events one by one in the order they were posted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/thread.hpp"
#include "net/http_types.hpp"
#include "run/run_context.hpp"
#include "stats/events.hpp"

namespace nmb {

using StatsLog = std::function<void(std::string_view)>;
using StatsClock = SteadyClock;

// The statistics values the run flow gathers before it starts the sender.
struct StatsValues {
    StatsClock::time_point launch = StatsClock::now();  // the moment Run started
    std::string product_version;       // pins version, else "16.0.3.1018"
    std::string os_version;            // "{major}.{minor}.{build}.0" or empty
    std::string locale;                // GetUserDefaultLocaleName, empty on failure
    bool hypervisor = false;           // CPUID leaf 1, ECX bit 31
    std::string machine_id;            // MachineIdentity
    std::string version_machine_id;
    std::string image;                 // pins image, empty when the pins did not parse
    std::string old_product_version;   // the installed version, empty when none
    std::string campaign_hash;         // the campaign key
    RunTags tags;
    std::optional<std::string> install_mode_text;  // none for Fresh, "upgrade", "same-version", "lower-version"
    std::string stats_base;                        // the cloud API base; empty = the build's
    std::optional<std::string> host_override;      // the "Host" value, when not blank
    std::optional<std::string> log_path;           // the run log, when it exists
    StatsLog log;                                  // the run log's LogLine
};

// The two statistics hosts a request may switch between.
struct StatsBases {
    std::string cloud;
    std::string delegate;
};
// The build's cloud API and delegate bases.
StatsBases BuildStatsBases();

// What the sender needs from the platform. The Windows side fills it
// (win/stats/stats_win.hpp); tests give doubles.
struct StatsPlatform {
    HttpTransportFactory open_transport;
    // The whole run log, read while the log itself stays open for writing.
    std::function<std::expected<std::string, std::string>(const std::string& path)> read_log;
    std::function<void()> name_thread;  // runs first on the sender thread
    // Reports an exception that ended the sender thread (the fatal-error report).
    std::function<void(const std::string& what)> thread_failed;
    std::function<StatsClock::time_point()> now;
    std::chrono::milliseconds host_wait{10000};  // the sender's wait for the country lookup
    StatsBases bases;  // empty texts: the build's
};

// How long AwaitStatsHost waits for the country lookup.
enum class HostWait { Forever, AtMost10Seconds };

struct CountryAndHost {
    std::string country;
    std::string host;
    bool operator==(const CountryAndHost&) const = default;
};

// One statistics request and how hard to try it.
struct StatsRequest {
    std::string url;
    HeaderPairs headers;
    std::string body;
    std::string method;
    std::uint32_t attempts = 1;
    std::uint32_t timeout_ms = 100000;
    bool try_other_host = false;
};

// The URLs a request tries, in order: its own `attempts` times, then (with
// try_other_host, and only for a URL on one of the two bases) the same URL on
// the other base `attempts` times.
std::vector<std::string> StatRequestUrls(const StatsRequest& request, const StatsBases& bases);

// Tries every URL without a pause; the body of the first 2xx answer, or
// nothing. Logs "stat {}: {}" and "stat {}: HTTP {}" per failed attempt.
std::optional<std::string> SendStatRequest(HttpTransport& transport, const StatsRequest& request,
                                           const StatsLog& log, const StatsBases& bases);

// The override without trailing slashes when not blank, else the delegate
// base for the country CN (any case), else the cloud base.
std::string StatsHostFor(std::string_view country, const std::optional<std::string>& override_host,
                         const StatsBases& bases);

// The process-wide statistics context. Built once by StartStats; every thread
// may use it afterwards. Tests make private instances with Create.
class StatsContext {
public:
    struct LaunchMessage {
        bool skip_admin_event = false;
    };
    struct EventMessage {
        StatEvent event;
        std::uint64_t elapsed_ms = 0;
    };
    using Message = std::variant<LaunchMessage, EventMessage>;

    // Builds the context and starts its "stats" thread (logs "cannot start the
    // stats sender: {}" when the thread cannot start; posts are then dropped).
    static std::shared_ptr<StatsContext> Create(StatsValues values, StatsPlatform platform);
    ~StatsContext();
    StatsContext(const StatsContext&) = delete;
    StatsContext& operator=(const StatsContext&) = delete;

    void Post(StatEvent event);
    void PostAll(std::vector<StatEvent> events);
    bool PostLaunch(bool skip_admin_event);
    // Posts the launch if needed, closes the queue and waits for the thread to drain it.
    void Stop();
    // The same, waiting at most `limit` (the Windows session is ending); false
    // when the sender was still busy then (it is left running; the process ends
    // with the session).
    bool StopWithin(std::chrono::milliseconds limit);

    std::string AwaitStatsHost(HostWait mode);
    CountryAndHost AwaitCountry();

    std::string LastDownloadError();
    void SetLastDownloadError(std::string text);

    std::optional<Campaign> CurrentCampaign();
    const CommonValues& common() const { return common_; }
    const StatsPlatform& platform() const { return platform_; }
    const std::optional<std::string>& log_path() const { return log_path_; }
    const std::optional<std::string>& host_override() const { return host_override_; }
    std::uint64_t ElapsedMs() const;
    void Log(std::string_view line) const;

    // The sender's handling of one event on a transport (ordinary post, or the
    // failure report with the run log). Also used by the fatal-error hook.
    void SendEvent(HttpTransport& transport, std::string_view host, StatEvent event, std::uint64_t elapsed_ms);

    // The two-step report with the run log: nothing when done (sent or not),
    // else the event to post the ordinary way (the run log could not be read).
    std::optional<StatEvent> SendFailureReport(HttpTransport& transport, std::string_view host, StatEvent event,
                                               std::uint64_t elapsed_ms);

    // Marks the context as the published one (sender messages are dropped before).
    void MarkPublished() { published_.store(true, std::memory_order_release); }

private:
    struct Queue;
    StatsContext(StatsValues values, StatsPlatform platform);
    // Closes the queue (later posts are dropped) and takes the sender thread, if any.
    std::optional<Thread> CloseQueue();
    // A POST of a form body to the host's event address with the event headers.
    StatsRequest EventPost(std::string_view host, std::string body) const;
    bool EnqueueOrLog(Message message);
    void SenderLoop(std::shared_ptr<Queue> queue);
    std::unique_ptr<HttpTransport> OpenTransport() const;
    void HandleLaunch(HttpTransport* transport, bool skip_admin_event);
    // Chooses the host for the country, logs it, fills the country cell and wakes the waiters.
    std::string FillCountry(std::string country);

    CommonValues common_;
    StatsPlatform platform_;
    std::string country_base_;
    std::optional<std::string> host_override_;
    std::optional<std::string> log_path_;
    StatsClock::time_point launch_;
    StatsLog log_;

    Lock campaign_mutex_;
    std::optional<Campaign> campaign_;

    Lock sender_mutex_;
    std::shared_ptr<Queue> sender_;

    Lock thread_mutex_;
    std::optional<Thread> thread_;
    std::atomic<bool> panicked_{false};
    Lock finished_mutex_;
    Condition finished_changed_;
    bool finished_ = false;  // the sender loop has ended

    Lock country_mutex_;
    Condition country_changed_;
    std::optional<CountryAndHost> country_;

    Lock once_mutex_;
    std::vector<std::string> once_posted_;

    Lock download_error_mutex_;
    std::string last_download_error_;

    std::atomic<bool> launch_posted_{false};
    std::atomic<bool> published_{false};
};

// ---- The process-wide context -------------------------------------------

// Builds and publishes the context (once; a second call logs "stats already
// started" and discards the new one).
void StartStats(StatsValues values, StatsPlatform platform);
// The published context, or null.
StatsContext* CurrentStats();

// Posting: each drops the event when no context was published.
void PostStat(StatEvent event);
void PostStats(std::vector<StatEvent> events);
// True when this call posted the launch message.
bool PostLaunch(bool skip_admin_event);
// PostLaunch(false) when the context exists, else false.
bool PostLaunchIfReady();
// Posts the launch if nobody did, closes the queue and waits for the sender
// to send (or fail) everything already posted.
void StopStats();
// StopWithin on the process-wide context; true when there is none.
bool StopStatsWithin(std::chrono::milliseconds limit);

// The stats host once the country lookup is done (or after 10 s in that mode).
std::string AwaitStatsHost(HostWait mode);
// Waits for the country lookup; without a context, an empty country and the default host.
CountryAndHost AwaitCountry();

// The most recent download failure text ("" initially).
std::string LastDownloadError();
void SetLastDownloadError(std::string text);

}  // namespace nmb
