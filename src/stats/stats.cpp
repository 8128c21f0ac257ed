/*
 * Queues events from many threads and posts them over HTTP from one background thread. A launch
 * message makes that thread look up the country, which decides the host, and then post the launch
 * events, whose answer may carry a campaign that later events include. The country slot is filled
 * once and other threads may wait on it, so each path that gives up on the lookup fills it with an
 * empty country. Stopping posts the launch if nobody has, closes the queue and lets the thread
 * drain it. The free functions at the end forward to one process-wide context and have fallbacks
 * for when none was started.
 */
#include "stats/stats.hpp"

#include <exception>
#include <utility>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "build/endpoints.hpp"
#include "stats/form.hpp"

namespace nmb {

namespace {

constexpr std::string_view kOnceOnlyEvents[] = {
    "mi_license_agreed",           "mi_checks_os_passed", "mi_checks_ram_passed",
    "mi_checks_disk_space_passed", "mi_checks_passed",    "mi_download_started",
};

bool IsOnceOnly(std::string_view name) {
    for (std::string_view once : kOnceOnlyEvents) {
        if (once == name) return true;
    }
    return false;
}

bool Is2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

// An absent member and a member that is not a string both give nothing, so callers need not tell
// them apart.
std::optional<std::string> TextValue(const std::optional<JsonValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<JsonText>(&*value)) return text->value;
    return std::nullopt;
}

// Only the JSON literal counts: the string "true" arrives as JsonText and gives false.
bool IsTrue(const std::optional<JsonValue>& value) {
    if (!value) return false;
    const auto* flag = std::get_if<JsonBool>(&*value);
    return flag && flag->value;
}

// The campaign of the mi_launched answer: it needs an fle_obj member that is
// not a plain string or flag, and at least one of the two names.
std::optional<Campaign> CampaignFromAnswer(const std::optional<std::string>& answer) {
    if (!answer) return std::nullopt;
    std::optional<JsonValue> fle = JsonField(*answer, "fle_obj");
    if (!fle || std::holds_alternative<JsonText>(*fle) || std::holds_alternative<JsonBool>(*fle)) return std::nullopt;
    std::optional<JsonValue> name = JsonField(*answer, "campaign_name");
    std::optional<JsonValue> exit = JsonField(*answer, "exit_utm_campaign");
    if (!name && !exit) return std::nullopt;
    // One name is enough. A name that is missing or not a string becomes empty: a null
    // campaign_name beside an exit_utm_campaign of "x" gives the pair "" and "x".
    return Campaign{TextValue(name).value_or(""), TextValue(exit).value_or("")};
}

// What follows `base` in `url` when the URL is on that base. The base must end
// there (a path, a query, a fragment or nothing follows), so an override such as
// "https://cloud.example.com.cn" or "https://cloud.example.com:8443" is not taken
// for "https://cloud.example.com". An empty base matches nothing.
std::optional<std::string_view> RestOnBase(std::string_view url, std::string_view base) {
    if (base.empty() || !url.starts_with(base)) return std::nullopt;
    const std::string_view rest = url.substr(base.size());
    if (rest.empty() || base.back() == '/') return rest;
    const char next = rest.front();
    if (next == '/' || next == '?' || next == '#') return rest;
    return std::nullopt;
}

std::string CampaignForm(const std::optional<Campaign>& campaign) {
    if (!campaign) return "None";
    return Format("Some(Campaign {{ name: {}, exit: {} }})", Quoted(campaign->name), Quoted(campaign->exit));
}

}  // namespace

StatsBases BuildStatsBases() { return StatsBases{build::kCloudApiBase, build::kDelegateBase}; }

// ---- Requests --------------------------------------------------------------

std::vector<std::string> StatRequestUrls(const StatsRequest& request, const StatsBases& bases) {
    std::vector<std::string> urls;
    // All attempts on the given host come before those on the other one: 3 attempts with
    // try_other_host give up to 6 URLs, the first three identical and the last three identical.
    for (std::uint32_t i = 0; i < request.attempts; ++i) urls.push_back(request.url);
    if (!request.try_other_host) return urls;
    std::optional<std::string> other;
    const std::string_view url = request.url;
    // Only a URL on one of the two bases has a counterpart. One built from an override host that
    // matches neither keeps just its own attempts.
    if (auto rest = RestOnBase(url, bases.cloud)) {
        other = bases.delegate + std::string(*rest);
    } else if (auto rest = RestOnBase(url, bases.delegate)) {
        other = bases.cloud + std::string(*rest);
    }
    if (other) {
        for (std::uint32_t i = 0; i < request.attempts; ++i) urls.push_back(*other);
    }
    return urls;
}

std::optional<std::string> SendStatRequest(HttpTransport& transport, const StatsRequest& request,
                                           const StatsLog& log, const StatsBases& bases) {
    // Tries the URLs in order and stops at the first 2xx answer. Retries follow each other without
    // a pause. An empty body from a 2xx answer still counts as success and differs from the
    // nothing returned when all URLs fail.
    for (const std::string& url : StatRequestUrls(request, bases)) {
        auto reply = transport.request(request.method, url, request.headers, request.body, request.timeout_ms, true);
        if (!reply) {
            if (log) log(Format("stat {}: {}", url, reply.error()));
            continue;
        }
        if (Is2xx(reply->status)) return std::move(reply->body);
        if (log) log(Format("stat {}: HTTP {}", url, reply->status));
    }
    return std::nullopt;
}

std::string StatsHostFor(std::string_view country, const std::optional<std::string>& override_host,
                         const StatsBases& bases) {
    // A non-blank override wins over the country. A blank one counts as absent, so "  " falls
    // through to the country rule.
    if (override_host) {
        std::string_view trimmed = TrimWhiteSpace(*override_host);
        if (!trimmed.empty()) return std::string(TrimTrailing(trimmed, '/'));
    }
    // An empty or unknown country takes the cloud base, which makes "" usable as the stand-by
    // value elsewhere.
    if (EqualsIgnoreAsciiCase(country, "CN")) return bases.delegate;
    return bases.cloud;
}

// ---- The queue ---------------------------------------------------------------

// Unbounded, many senders and one receiver. The context's sender slot holds
// the only sending end; closing it lets the receiver drain what is left.
struct StatsContext::Queue {
    // Guards the deque and both flags; each method takes it itself, so callers must not hold it.
    Lock mutex;
    Condition ready;
    std::deque<Message> items;
    bool closed = false;         // the sending end was dropped
    bool receiver_gone = false;  // the sender thread ended

    bool Push(Message message) {
        Locked held(mutex);
        // A refused message is destroyed here, and the false result is the only sign of it.
        if (receiver_gone || closed) return false;
        items.push_back(std::move(message));
        ready.notify_one();
        return true;
    }
    std::optional<Message> Pop() {
        Locked held(mutex);
        // The predicate covers items that arrived before the wait began. After closing, remaining
        // items are still handed out, and nothing is returned only once the deque is empty, which
        // ends the sender loop.
        ready.wait(mutex, [&] { return !items.empty() || closed; });
        if (items.empty()) return std::nullopt;
        Message message = std::move(items.front());
        items.pop_front();
        return message;
    }
    void Close() {
        Locked held(mutex);
        closed = true;
        ready.notify_all();
    }
    void DropReceiver() {
        Locked held(mutex);
        // Later pushes fail from here on, and what was waiting is discarded because no one will
        // pop it.
        receiver_gone = true;
        items.clear();
    }
};

// ---- The context -------------------------------------------------------------

StatsContext::StatsContext(StatsValues values, StatsPlatform platform) : platform_(std::move(platform)) {
    // The built-in bases step in only when both are empty; if one is set, the pair is kept as
    // given.
    if (platform_.bases.cloud.empty() && platform_.bases.delegate.empty()) platform_.bases = BuildStatsBases();
    if (!platform_.now) platform_.now = [] { return StatsClock::now(); };
    common_.product_version = std::move(values.product_version);
    common_.os_version = std::move(values.os_version);
    common_.locale = std::move(values.locale);
    common_.machine_id = std::move(values.machine_id);
    common_.version_machine_id = std::move(values.version_machine_id);
    common_.image = std::move(values.image);
    common_.old_product_version = std::move(values.old_product_version);
    common_.campaign_hash = std::move(values.campaign_hash);
    common_.oem = std::move(values.tags.oem);
    common_.installer_arch = std::move(values.tags.architecture);
    common_.user_privilege = std::move(values.tags.user_privilege);
    common_.install_mode_text = std::move(values.install_mode_text);
    common_.hypervisor = values.hypervisor;
    // The stats_base value redirects only the country lookup. Event hosts come from StatsHostFor,
    // which looks at the override and the bases.
    country_base_ = values.stats_base.empty() ? platform_.bases.cloud : std::move(values.stats_base);
    host_override_ = std::move(values.host_override);
    log_path_ = std::move(values.log_path);
    launch_ = values.launch;
    log_ = std::move(values.log);
}

std::shared_ptr<StatsContext> StatsContext::Create(StatsValues values, StatsPlatform platform) {
    std::shared_ptr<StatsContext> context(new StatsContext(std::move(values), std::move(platform)));
    auto queue = std::make_shared<Queue>();
    // The thread gets a raw pointer because an owning one would keep the context alive for as long
    // as the loop runs. The destructor joins the thread, so the pointer outlives its use. The
    // queue is shared because CloseQueue lets go of the context's reference while the loop is
    // still draining.
    auto thread = Thread::Start([raw = context.get(), queue] { raw->SenderLoop(queue); });
    if (!thread) {
        context->Log(Format("cannot start the stats sender: {}", thread.error()));
        // Without a thread sender_ stays empty: posts are logged as dropped, and PostLaunch fills
        // the country itself so that waiters are released.
        return context;
    }
    {
        Locked held(context->thread_mutex_);
        context->thread_ = std::move(*thread);
    }
    Locked held(context->sender_mutex_);
    context->sender_ = std::move(queue);
    return context;
}

std::optional<Thread> StatsContext::CloseQueue() {
    std::shared_ptr<Queue> queue;
    {
        Locked held(sender_mutex_);
        // Moving out leaves sender_ null, so later posts fail at once, while messages already
        // queued stay for the thread.
        queue = std::move(sender_);
    }
    if (queue) queue->Close();
    Locked held(thread_mutex_);
    // Only one caller receives the thread; a second stop or the destructor gets nothing and does
    // not join twice.
    return std::exchange(thread_, std::nullopt);
}

StatsContext::~StatsContext() {
    // No launch is posted here, unlike in Stop: the queue is just closed, drained and joined.
    std::optional<Thread> thread = CloseQueue();
    if (thread) thread->join();
}

void StatsContext::Log(std::string_view line) const {
    if (log_) log_(line);
}

std::uint64_t StatsContext::ElapsedMs() const {
    const auto age = platform_.now() - launch_;
    // A clock that stands at or before the launch time gives 0 rather than a huge unsigned number.
    if (age.count() <= 0) return 0;
    // Seconds and remainder are converted apart so that the multiplication can be checked: 2.75 s
    // gives whole 2 and rest 750, hence 2750.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(age - seconds);
    const std::uint64_t whole = static_cast<std::uint64_t>(seconds.count());
    const std::uint64_t rest = static_cast<std::uint64_t>(nanos.count()) / 1'000'000u;
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    // Saturates at the largest value instead of wrapping around.
    if (whole > (kMax - rest) / 1000u) return kMax;
    return whole * 1000u + rest;
}

bool StatsContext::EnqueueOrLog(Message message) {
    bool posted = false;
    {
        // Held across the push, so CloseQueue cannot take the sender away between the test and the
        // call. The lock order is sender_mutex_, then the queue's mutex. The log is called after
        // release, so a log function that posts cannot deadlock here.
        Locked held(sender_mutex_);
        if (sender_) posted = sender_->Push(std::move(message));
    }
    if (!posted) Log("the stats sender has stopped; a stat is dropped");
    return posted;
}

void StatsContext::Post(StatEvent event) {
    if (IsOnceOnly(event.event)) {
        // Search and insertion share one lock, so two threads posting the same name cannot both
        // get through. The name is recorded before the message is queued, hence an event dropped
        // by a stopped sender still counts as posted.
        Locked held(once_mutex_);
        for (const std::string& name : once_posted_) {
            if (name == event.event) return;
        }
        once_posted_.push_back(event.event);
    }
    Log(Format("stat {} {}", event.event, event.error_category));
    // Taken at posting time, because the message may sit in the queue behind slow requests. It is
    // read before the event is moved into the message.
    const std::uint64_t elapsed = ElapsedMs();
    EnqueueOrLog(EventMessage{std::move(event), elapsed});
}

void StatsContext::PostAll(std::vector<StatEvent> events) {
    for (StatEvent& event : events) Post(std::move(event));
}

bool StatsContext::PostLaunch(bool skip_admin_event) {
    // The exchange lets exactly one caller through, even when several threads race. True means
    // this call was the first, not that the message was delivered.
    if (launch_posted_.exchange(true)) return false;
    // With no sender to do the lookup, an empty country is filled in so that AwaitCountry does not
    // block forever.
    if (!EnqueueOrLog(LaunchMessage{skip_admin_event})) FillCountry("");
    return true;
}

void StatsContext::Stop() {
    // Must come before the queue closes: if no launch was posted yet, this one still gets the
    // country looked up and releases whoever waits for it. The join below means Stop must run on a
    // thread other than the sender.
    PostLaunch(false);
    std::optional<Thread> thread = CloseQueue();
    if (!thread) return;
    if (auto joined = thread->join(); !joined) FatalError(Format("failed to join on thread: {}", joined.error()));
    if (panicked_.load()) Log("the stats sender thread panicked");
}

bool StatsContext::StopWithin(std::chrono::milliseconds limit) {
    PostLaunch(false);
    std::optional<Thread> thread = CloseQueue();
    if (!thread) return true;
    bool finished = false;
    {
        Locked held(finished_mutex_);
        // Waits for the flag that the loop sets on its way out, since the join itself has no time
        // limit. With the flag set, the join only covers the thread's last steps.
        finished = finished_changed_.wait_for(finished_mutex_, limit, [&] { return finished_; });
    }
    if (!finished) {
        // The process ends with the session; a destructor would still join it.
        Locked held(thread_mutex_);
        // Handing the thread back lets a later stop or the destructor join it. The queue stays
        // closed, so new posts are dropped meanwhile.
        thread_ = std::move(thread);
        return false;
    }
    if (auto joined = thread->join(); !joined) FatalError(Format("failed to join on thread: {}", joined.error()));
    if (panicked_.load()) Log("the stats sender thread panicked");
    return true;
}

std::string StatsContext::AwaitStatsHost(HostWait mode) {
    {
        Locked held(country_mutex_);
        auto filled = [&] { return country_.has_value(); };
        if (mode == HostWait::Forever) {
            country_changed_.wait(country_mutex_, filled);
        } else {
            // The length of the bounded wait comes from the platform's host_wait, whatever the
            // mode's name says.
            country_changed_.wait_for(country_mutex_, platform_.host_wait, filled);
        }
        if (country_) return country_->host;
    }
    // Reached when the time ran out: the host is worked out for an empty country, giving the
    // override or the cloud base. The slot is left unfilled, so a later call can still get the
    // real host.
    return StatsHostFor("", host_override_, platform_.bases);
}

CountryAndHost StatsContext::AwaitCountry() {
    Locked held(country_mutex_);
    // Ends only through FillCountry, which runs on the launch message, on a launch that could not
    // be queued, or when the sender loop fails. Called before a launch is posted, it blocks until
    // then.
    country_changed_.wait(country_mutex_, [&] { return country_.has_value(); });
    return *country_;
}

std::string StatsContext::LastDownloadError() {
    Locked held(download_error_mutex_);
    return last_download_error_;
}

void StatsContext::SetLastDownloadError(std::string text) {
    Locked held(download_error_mutex_);
    last_download_error_ = std::move(text);
}

std::optional<Campaign> StatsContext::CurrentCampaign() {
    Locked held(campaign_mutex_);
    return campaign_;
}

std::string StatsContext::FillCountry(std::string country) {
    // Computed before country is moved into the slot below.
    std::string host = StatsHostFor(country, host_override_, platform_.bases);
    Log(Format("country {}, stats host {}", Quoted(country), host));
    {
        Locked held(country_mutex_);
        // The first result stays, so waiters on different threads see the same country and host. A
        // later call changes nothing in the slot but still returns the host for its own argument.
        if (!country_) country_ = CountryAndHost{std::move(country), host};
    }
    country_changed_.notify_all();
    return host;
}

// ---- The sender thread -------------------------------------------------------

void StatsContext::SenderLoop(std::shared_ptr<Queue> queue) {
    // Tells a bounded stop that the loop has ended, however it ends.
    struct Finished {
        // The object is declared before the transport, so its destructor runs after the transport
        // is gone, also when an exception leaves the function.
        StatsContext* context;
        ~Finished() {
            Locked held(context->finished_mutex_);
            context->finished_ = true;
            context->finished_changed_.notify_all();
        }
    } finished{this};
    if (platform_.name_thread) platform_.name_thread();
    std::unique_ptr<HttpTransport> transport;
    bool transport_tried = false;
    try {
        while (std::optional<Message> message = queue->Pop()) {
            // A message popped while published_ is false is discarded, not kept for later.
            if (!published_.load(std::memory_order_acquire)) continue;
            // The transport opens with the first message, once the context is
            // published: a fault while opening it (a DLL that cannot be loaded) then
            // finds the context for its report.
            if (!std::exchange(transport_tried, true)) transport = OpenTransport();
            if (auto* launch = std::get_if<LaunchMessage>(&*message)) {
                // Called even with a null transport, because the country slot has to be filled
                // either way.
                HandleLaunch(transport.get(), launch->skip_admin_event);
            } else if (auto* item = std::get_if<EventMessage>(&*message)) {
                if (!transport) continue;
                // The wait must be bounded: messages are handled in order on this thread, so a
                // launch message queued behind this event cannot fill the slot until the event is
                // done.
                const std::string host = AwaitStatsHost(HostWait::AtMost10Seconds);
                SendEvent(*transport, host, std::move(item->event), item->elapsed_ms);
            }
        }
    } catch (...) {
        // The thread ends here; posts are dropped from now on, and the stop says so.
        panicked_.store(true);
        // Comes before the reports below, so that posts made meanwhile are refused instead of
        // piling up in a queue nobody reads.
        queue->DropReceiver();
        std::string what = "uncaught exception";
        try {
            // Rethrows the exception being handled, to get at its text when it derives from
            // std::exception; anything else keeps the general wording.
            throw;
        } catch (const std::exception& error) {
            what = Format("uncaught exception: {}", error.what());
        } catch (...) {
        }
        if (platform_.thread_failed) platform_.thread_failed(what);
        // Nobody will look the country up now; whoever waits for it goes on without.
        FillCountry("");
    }
    transport.reset();
}

std::unique_ptr<HttpTransport> StatsContext::OpenTransport() const {
    // Each failure is logged and gives null, which the loop takes as a sign to drop events.
    if (!platform_.open_transport) {
        Log("stats: no transport");
        return nullptr;
    }
    auto opened = platform_.open_transport();
    if (!opened) {
        Log(Format("stats: {}", opened.error()));
        return nullptr;
    }
    return std::move(*opened);
}

void StatsContext::HandleLaunch(HttpTransport* transport, bool skip_admin_event) {
    std::string country;
    if (transport) {
        StatsRequest lookup;
        lookup.url = std::string(TrimTrailing(country_base_, '/')) + "/api/getcountryforip";
        lookup.method = "GET";
        lookup.attempts = 1;
        lookup.timeout_ms = 100000;
        std::optional<std::string> answer = SendStatRequest(*transport, lookup, log_, platform_.bases);
        // A failed request, a missing member and a member that is not a string all end as an empty
        // country.
        if (answer) country = TextValue(JsonField(*answer, "country")).value_or("");
    }
    // Runs before the launch posts, so threads waiting for the host are not held up by their
    // retries.
    const std::string host = FillCountry(country);
    if (!transport) return;

    std::vector<std::string_view> events{"mi_launched"};
    // The order matters: the answer to mi_launched is stored before the fields of
    // mi_admin_launched are built, so the second event can already carry the campaign.
    if (!skip_admin_event && common_.user_privilege == "admin") events.push_back("mi_admin_launched");
    for (std::string_view name : events) {
        const std::uint64_t elapsed = ElapsedMs();
        StatsRequest post =
            EventPost(host, FormEncode(LaunchFields(common_, CurrentCampaign().value_or(Campaign{}), name, elapsed)));
        // With a host on one of the two bases this makes up to 6 requests of 5 s each, about 30 s
        // per event at worst.
        post.attempts = 3;
        post.timeout_ms = 5000;
        post.try_other_host = true;
        std::optional<std::string> answer = SendStatRequest(*transport, post, log_, platform_.bases);
        if (name != "mi_launched") continue;
        std::optional<Campaign> campaign = CampaignFromAnswer(answer);
        Log(Format("campaign from mi_launched: {}", CampaignForm(campaign)));
        if (campaign) {
            Locked held(campaign_mutex_);
            // A campaign already stored is kept.
            if (!campaign_) campaign_ = std::move(campaign);
        }
    }
}

StatsRequest StatsContext::EventPost(std::string_view host, std::string body) const {
    StatsRequest post;
    post.url = EventUrl(host);
    post.headers = EventHeaders(common_);
    post.method = "POST";
    post.body = std::move(body);
    return post;
}

void StatsContext::SendEvent(HttpTransport& transport, std::string_view host, StatEvent event,
                             std::uint64_t elapsed_ms) {
    if (event.upload_log && log_path_) {
        std::optional<StatEvent> back = SendFailureReport(transport, host, std::move(event), elapsed_ms);
        // Nothing back means the failure report took the event over, whether or not its upload
        // worked. An event handed back means the log could not be read, and it goes out as an
        // ordinary post.
        if (!back) return;
        event = std::move(*back);
    }
    StatsRequest post =
        EventPost(host, FormEncode(EventFields(common_, CurrentCampaign().value_or(Campaign{}), event, elapsed_ms)));
    post.attempts = 1;
    post.timeout_ms = 100000;
    SendStatRequest(transport, post, log_, platform_.bases);
}

std::optional<StatEvent> StatsContext::SendFailureReport(HttpTransport& transport, std::string_view host,
                                                         StatEvent event, std::uint64_t elapsed_ms) {
    // Starts as an error, so a platform without read_log takes the same path as a failed read.
    std::expected<std::string, std::string> log_bytes = std::unexpected(std::string());
    if (platform_.read_log && log_path_) log_bytes = platform_.read_log(*log_path_);
    if (!log_bytes) {
        // The event returns with this field emptied, and SendEvent then posts it that way.
        event.bytes_downloaded.clear();
        return event;
    }

    StatsRequest handshake;
    // The handshake is a GET, so its fields travel in the query instead of a body.
    handshake.url = EventUrl(host) + "?" +
                    FormEncode(HandshakeFields(common_, CurrentCampaign().value_or(Campaign{}), event, elapsed_ms));
    handshake.headers = HandshakeHeaders(common_);
    handshake.method = "GET";
    handshake.attempts = 1;
    handshake.timeout_ms = 100000;
    handshake.try_other_host = true;

    bool sent = false;
    // SendStatRequest does not fit here, because an attempt succeeds only when both the handshake
    // and the upload do. A failed PUT therefore moves on to the next URL with a fresh handshake.
    // One attempt per host gives at most 2 rounds.
    for (const std::string& url : StatRequestUrls(handshake, platform_.bases)) {
        std::string failure;
        auto reply = transport.request("GET", url, handshake.headers, "", handshake.timeout_ms, true);
        if (!reply) {
            failure = reply.error();
        } else if (!Is2xx(reply->status)) {
            failure = Format("GET answered HTTP {}", reply->status);
        } else {
            const std::string no_url = Format("the handshake named no upload url: {}", Quoted(reply->body));
            std::optional<std::string> upload = TextValue(JsonField(reply->body, "url"));
            std::string_view target = upload ? TrimWhiteSpace(*upload) : std::string_view();
            // Both are required: success as the literal true, and a url that is not blank after
            // trimming.
            if (!IsTrue(JsonField(reply->body, "success")) || target.empty()) {
                failure = no_url;
            } else {
                // The log was read once before the loop, so each round uploads the same bytes. The
                // upload gets 300 s, against 100 s for the handshake.
                auto put = transport.request("PUT", target, UploadHeaders(common_), *log_bytes, 300000, false);
                if (!put) {
                    failure = put.error();
                } else if (!Is2xx(put->status)) {
                    failure = Format("PUT answered HTTP {}", put->status);
                } else {
                    sent = true;
                }
            }
        }
        if (sent) break;
        Log(Format("failure report via {}: {}", url, failure));
    }
    Log(Format("failure report {} {}", event.event, sent ? "sent" : "not sent"));
    // Returned even when no round worked, so no ordinary post follows a failed report.
    return std::nullopt;
}

// ---- The process-wide context ----------------------------------------------------

namespace {

// Makes the test for an existing context and its publication one step; readers use the atomic
// pointer without it.
Lock g_publish_mutex;
// Keeps the context alive behind the raw pointer below, which callers use without owning it.
std::shared_ptr<StatsContext> g_context_owner;
std::atomic<StatsContext*> g_context{nullptr};

}  // namespace

void StartStats(StatsValues values, StatsPlatform platform) {
    // Copied before values is moved away, for the message about a second start.
    StatsLog log = values.log;
    // Created before the lock is taken. When another context is already published, this one is
    // released on return, and its destructor closes the queue and joins the thread.
    std::shared_ptr<StatsContext> context = StatsContext::Create(std::move(values), std::move(platform));
    {
        Locked held(g_publish_mutex);
        if (!g_context.load()) {
            // Must precede the store: once the pointer is visible, other threads can post, and the
            // loop discards messages it pops from an unpublished context.
            context->MarkPublished();
            g_context_owner = context;
            g_context.store(context.get(), std::memory_order_release);
            return;
        }
    }
    if (log) log("stats already started");
}

StatsContext* CurrentStats() { return g_context.load(std::memory_order_acquire); }

void PostStat(StatEvent event) {
    if (StatsContext* context = CurrentStats()) context->Post(std::move(event));
}

void PostStats(std::vector<StatEvent> events) {
    if (StatsContext* context = CurrentStats()) context->PostAll(std::move(events));
}

bool PostLaunch(bool skip_admin_event) {
    StatsContext* context = CurrentStats();
    // False stands for two cases: no context has been started, or the launch was posted before.
    return context && context->PostLaunch(skip_admin_event);
}

bool PostLaunchIfReady() { return PostLaunch(false); }

void StopStats() {
    if (StatsContext* context = CurrentStats()) context->Stop();
}

bool StopStatsWithin(std::chrono::milliseconds limit) {
    StatsContext* context = CurrentStats();
    // With no context there is nothing to wait for, which counts as stopped in time.
    return !context || context->StopWithin(limit);
}

std::string AwaitStatsHost(HostWait mode) {
    if (StatsContext* context = CurrentStats()) return context->AwaitStatsHost(mode);
    // Does not wait in either mode, since without a context nobody would fill the country; the
    // empty country gives the built-in cloud base.
    return StatsHostFor("", std::nullopt, BuildStatsBases());
}

CountryAndHost AwaitCountry() {
    if (StatsContext* context = CurrentStats()) return context->AwaitCountry();
    // Returns at once with an empty country, the same result waiters get when the lookup fails,
    // except that no override applies.
    return CountryAndHost{"", StatsHostFor("", std::nullopt, BuildStatsBases())};
}

std::string LastDownloadError() {
    if (StatsContext* context = CurrentStats()) return context->LastDownloadError();
    return {};
}

void SetLastDownloadError(std::string text) {
    if (StatsContext* context = CurrentStats()) context->SetLastDownloadError(std::move(text));
}

}  // namespace nmb
