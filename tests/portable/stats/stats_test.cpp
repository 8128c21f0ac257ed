/*
 * Exercises the statistics code from its wire format up to complete failure reports, with no real
 * network, clock or files. The first tests compare field lists, headers, host choice and retry
 * lists as plain values. The fixtures then start a context whose sender thread works through
 * posted events over a fake transport, and the tests stop it before reading the requests and log
 * lines it left behind. Stopping also matters for the content, since it sends the launch events if
 * nobody posted them. Expected request counts therefore include the country lookup and the launch
 * posts.
 */
#include "stats/stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>

#include "fake_transport.hpp"
#include "stats/events.hpp"
#include "stats/form.hpp"

namespace nmb {
namespace {

using testing::Answer;
using testing::Reply;
using testing::RequestLog;
using testing::SeenRequest;

constexpr char kCloud[] = "https://cloud.test";
constexpr char kDelegate[] = "https://delegate.test";
// The cloud base comes first and the delegate base second. The retry rules treat them as each
// other's fallback.
const StatsBases kBases{kCloud, kDelegate};

// Handles digits and lower-case letters, the form the encoder writes: f gives 15.
int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Undoes the form encoding for the checks: a plus becomes a space, and %2f becomes 2 * 16 + 15 =
// 47, a slash.
std::string FormDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() + 0 + 1) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            // Steps over the two hex digits; the loop's own increment then passes the percent
            // sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The pairs of a form text, decoded.
FormFieldList ParseForm(std::string_view body) {
    FormFieldList fields;
    // Without this, an empty body would come back as one pair with an empty name instead of as no
    // fields.
    if (body.empty()) return fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = body.find('&', start);
        std::string_view piece = body.substr(start, end == std::string_view::npos ? body.npos : end - start);
        std::size_t eq = piece.find('=');
        // The value alone is decoded; the name is kept as it was sent. Splitting at the first
        // equals sign leaves any later one in the value.
        fields.emplace_back(std::string(piece.substr(0, eq)), FormDecode(piece.substr(eq + 1)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

// Keeps order and duplicates, so comparing the result also checks the order of the fields on the
// wire.
std::vector<std::string> Names(const FormFieldList& fields) {
    std::vector<std::string> names;
    for (const auto& [name, value] : fields) names.push_back(name);
    return names;
}

// Returns the first match. The marker for an absent field differs from an empty value, so a test
// that expects "" also proves that the field was sent.
std::string Field(const FormFieldList& fields, std::string_view name) {
    for (const auto& [n, v] : fields) {
        if (n == name) return v;
    }
    return "<missing>";
}

// A URL without a query gives an empty text, which ParseForm turns into no fields.
std::string QueryOf(const std::string& url) {
    std::size_t q = url.find('?');
    return q == std::string::npos ? std::string() : url.substr(q + 1);
}

// The order is part of the expectation, because the tests compare whole name lists. There are 14
// names, and an ordinary post adds seven for 21 in total.
const std::vector<std::string> kCommonNames = {
    "product_version", "engine_version",    "client_version", "installer_arch",      "oem",
    "os",              "campaign_hash",     "campaign_name",  "exit_utm_campaign",   "locale",
    "time_since_launch", "old_product_version", "user_priv",  "install_mode"};

// Takes the first list by value and extends that copy, so passing kCommonNames leaves the constant
// untouched.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sets neither the hypervisor flag nor the privilege or oem. Where the tests expect vbox, admin
// and vanta, they rely on the defaults of CommonValues.
CommonValues SampleValues() {
    CommonValues v;
    v.product_version = "16.0.3.1018";
    v.os_version = "10.0.19045.0";
    v.locale = "de-DE";
    v.machine_id = "11111111-2222-4333-8444-555555555555";
    v.version_machine_id = "66666666-7777-4888-9999-aaaaaaaaaaaa";
    v.image = "Baklava64";
    v.old_product_version = "16.0.2.900";
    v.campaign_hash = "abc123";
    return v;
}

// ---- Wire forms ----------------------------------------------------------------

TEST(EventForms, OrdinaryPostHasTheCommonFieldsThenSevenMore) {
    CommonValues v = SampleValues();
    StatEvent e = FailureStat("mi_closed", "downloading_failed", "a b/c", "42");
    e.arg1 = "x";
    FormFieldList fields = EventFields(v, Campaign{"spring", "out"}, e, 1234);
    EXPECT_EQ(Names(fields), Concat(kCommonNames, {"event", "comment", "error_category", "bytes_downloaded",
                                                   "hypervisor", "arg1", "arg2"}));
    // The one product version fills three fields, and arg2 is sent although it is empty. In the
    // comment the space turns into a plus and the slash into %2f.
    EXPECT_EQ(FormEncode(fields),
              "product_version=16.0.3.1018&engine_version=16.0.3.1018&client_version=16.0.3.1018"
              "&installer_arch=amd64&oem=vanta&os=10.0.19045.0&campaign_hash=abc123&campaign_name=spring"
              "&exit_utm_campaign=out&locale=de-DE&time_since_launch=1234&old_product_version=16.0.2.900"
              "&user_priv=admin&install_mode=fresh&event=mi_closed&comment=a+b%2fc"
              "&error_category=downloading_failed&bytes_downloaded=42&hypervisor=vbox&arg1=x&arg2=");
    v.hypervisor = true;
    EXPECT_EQ(Field(EventFields(v, {}, e, 0), "hypervisor"), "hyperv");
}

TEST(EventForms, LaunchPostsSayWhoLaunched) {
    CommonValues v = SampleValues();
    FormFieldList launched = LaunchFields(v, {}, "mi_launched", 7);
    EXPECT_EQ(Names(launched), Concat(kCommonNames, {"hypervisor", "event", "arg1", "arg2"}));
    // The privilege follows the name of the launch event and not the values: the same v gives
    // non_admin for mi_launched and admin for mi_admin_launched.
    EXPECT_EQ(Field(launched, "user_priv"), "non_admin");
    EXPECT_EQ(Field(launched, "old_product_version"), "");
    EXPECT_EQ(Field(launched, "install_mode"), "noinstall");
    EXPECT_EQ(Field(launched, "event"), "mi_launched");
    FormFieldList admin = LaunchFields(v, {}, "mi_admin_launched", 7);
    EXPECT_EQ(Field(admin, "user_priv"), "admin");
    EXPECT_EQ(Field(admin, "event"), "mi_admin_launched");
}

TEST(EventForms, InstallModeTextReplacesFreshOnly) {
    struct Case {
        std::optional<std::string> mode_text;
        std::string producer_mode;
        std::string sent;
        std::string old_version;
    } cases[] = {
        {std::nullopt, "fresh", "fresh", "16.0.2.900"},
        {"upgrade", "fresh", "upgrade", "16.0.2.900"},
        {"upgrade", "noinstall", "noinstall", ""},
        {"same-version", "fresh", "same-version", "16.0.2.900"},
        {"lower-version", "noinstall", "noinstall", ""},
    };
    for (const Case& c : cases) {
        CommonValues v = SampleValues();
        v.install_mode_text = c.mode_text;
        FormFieldList fields = CommonFields(v, {}, 0, c.producer_mode);
        EXPECT_EQ(Field(fields, "install_mode"), c.sent) << c.producer_mode;
        EXPECT_EQ(Field(fields, "old_product_version"), c.old_version) << c.producer_mode;
    }
}

TEST(EventForms, HandshakeQueryAndHeaders) {
    CommonValues v = SampleValues();
    StatEvent e = FailureStat("mi_failed", "UnhandledException", "panicked at a.cpp:1:2", "");
    // The handshake puts error_category ahead of comment, the reverse of an ordinary post, and
    // leaves out hypervisor, arg1 and arg2.
    EXPECT_EQ(Names(HandshakeFields(v, {}, e, 5)),
              Concat(kCommonNames, {"event", "error_category", "comment", "bytes_downloaded"}));
    const HeaderPairs handshake{{"x_oem", "vanta"},
                                {"x_machine_id", v.machine_id},
                                {"x_version_machine_id", v.version_machine_id},
                                {"User-Agent", "Nimbra/16.0.3.1018/11111111-2222-4333-8444-555555555555 gzip"}};
    EXPECT_EQ(HandshakeHeaders(v), handshake);
    const HeaderPairs upload{{"Content-Type", "text/plain"},
                             {"User-Agent", "Nimbra/16.0.3.1018/11111111-2222-4333-8444-555555555555 gzip"},
                             {"x_oem", "vanta"},
                             {"x_machine_id", v.machine_id},
                             {"x_version_machine_id", v.version_machine_id}};
    EXPECT_EQ(UploadHeaders(v), upload);
    const HeaderPairs event{{"x_oem", "vanta"},
                            {"x_machine_id", v.machine_id},
                            {"x_version_machine_id", v.version_machine_id},
                            {"x_android_image", "Baklava64"},
                            {"Content-Type", "application/x-www-form-urlencoded"}};
    EXPECT_EQ(EventHeaders(v), event);
    // All trailing slashes of the base are removed before the path is added, so the result has a
    // single slash there.
    EXPECT_EQ(EventUrl("http://h:1//"), "http://h:1/nm3/stats/unified_install_stats");
}

TEST(EventForms, FailureStatMarksTheUpload) {
    StatEvent e = FailureStat("mi_closed", "Hdd", "", "");
    EXPECT_TRUE(e.upload_log);
    EXPECT_EQ(e.install_mode, "fresh");
    EXPECT_EQ(e.arg1, "");
    // A plain Stat leaves the flag off; it is the failure kind of event that asks for the run log
    // to be uploaded.
    EXPECT_FALSE(Stat("mi_license_agreed").upload_log);
}

// ---- Host choice and attempts -------------------------------------------------

TEST(StatsHost, OverrideThenCountry) {
    // The country is compared without regard to case but as a whole, so CN selects the delegate
    // host and CNX does not. An override wins over any country and loses its trailing slashes; one
    // that is empty or holds just spaces counts as not set.
    struct Case {
        std::string country;
        std::optional<std::string> override_host;
        std::string host;
    } cases[] = {
        {"US", std::nullopt, kCloud},
        {"", std::nullopt, kCloud},
        {"cn", std::nullopt, kDelegate},
        {"CN", std::nullopt, kDelegate},
        {"CNX", std::nullopt, kCloud},
        {"cn", "http://custom:9/", "http://custom:9"},
        {"US", "http://custom:9///", "http://custom:9"},
        {"cn", "   ", kDelegate},
        {"US", "", kCloud},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatsHostFor(c.country, c.override_host, kBases), c.host) << c.country;
    }
}

TEST(StatsRequests, UrlListPerAttemptAndOtherHost) {
    // The request's own base gets all its attempts first, and the other base then gets the same
    // number with path and query unchanged: 3 attempts make 6 URLs. Zero attempts give an empty
    // list, and a host that is neither base has no counterpart to fall back on.
    struct Case {
        std::string url;
        std::uint32_t attempts;
        bool other;
        std::vector<std::string> urls;
    } cases[] = {
        {"https://cloud.test/p", 3, true,
         {"https://cloud.test/p", "https://cloud.test/p", "https://cloud.test/p", "https://delegate.test/p",
          "https://delegate.test/p", "https://delegate.test/p"}},
        {"https://delegate.test/p?q", 1, true, {"https://delegate.test/p?q", "https://cloud.test/p?q"}},
        {"https://cloud.test/p", 1, false, {"https://cloud.test/p"}},
        {"http://custom:9/p", 3, true, {"http://custom:9/p", "http://custom:9/p", "http://custom:9/p"}},
        {"https://cloud.test/p", 0, true, {}},
        // Override hosts that merely start with the text of a base are not that base.
        {"https://cloud.test.example/p", 1, true, {"https://cloud.test.example/p"}},
        {"https://cloud.test:8443/p", 1, true, {"https://cloud.test:8443/p"}},
        {"https://delegate.testing/p", 1, true, {"https://delegate.testing/p"}},
        {"https://cloud.test?q", 1, true, {"https://cloud.test?q", "https://delegate.test?q"}},
    };
    for (const Case& c : cases) {
        StatsRequest request;
        request.url = c.url;
        request.attempts = c.attempts;
        request.try_other_host = c.other;
        EXPECT_EQ(StatRequestUrls(request, kBases), c.urls) << c.url;
    }
}

TEST(StatsRequests, FirstSuccessWinsAndEachFailureIsLogged) {
    auto net = std::make_shared<RequestLog>();
    int calls = 0;
    net->responder = [&](const SeenRequest&) -> Answer {
        // Scripts three outcomes in turn: a transport error, a bad status and a success.
        ++calls;
        if (calls == 1) return std::unexpected(std::string("WinHttpSendRequest failed: os error 12029"));
        if (calls == 2) return Reply(503, "busy");
        return Reply(204, "done");
    };
    testing::FakeTransport transport(net);
    std::vector<std::string> lines;
    StatsRequest request;
    request.url = "https://cloud.test/x";
    request.method = "POST";
    request.body = "a=1";
    request.headers = {{"h", "v"}};
    request.attempts = 2;
    request.timeout_ms = 5000;
    request.try_other_host = true;
    // Two attempts on each of two hosts allow four tries. The first two fail on the cloud base,
    // the third succeeds on the delegate base, and the fourth is not made. That leaves three
    // requests but two log lines, as a success adds none here.
    auto answer = SendStatRequest(transport, request, [&](std::string_view l) { lines.emplace_back(l); }, kBases);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "done");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "stat https://cloud.test/x: WinHttpSendRequest failed: os error 12029",
                         "stat https://cloud.test/x: HTTP 503"}));
    auto seen = net->Snapshot();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].url, "https://delegate.test/x");
    for (const SeenRequest& r : seen) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.body, "a=1");
        EXPECT_EQ(r.timeout_ms, 5000u);
        EXPECT_TRUE(r.follow_redirects);
        EXPECT_EQ(r.headers, request.headers);
    }

    // A redirect status that reaches the sender counts as a failure, even though the request asked
    // for redirects to be followed. All four tries are used up and each logs one line.
    net->responder = [](const SeenRequest&) { return Reply(302, ""); };
    lines.clear();
    EXPECT_FALSE(SendStatRequest(transport, request, [&](std::string_view l) { lines.emplace_back(l); }, kBases));
    EXPECT_EQ(lines.size(), 4u);
}

// ---- The sender ------------------------------------------------------------------

// One private statistics context over fake transports, a fake clock and fake files.
class Sender : public ::testing::Test {
protected:
    // The transport factory reads this pointer when it is called, so a test that puts a new log
    // here before starting a context gets a clean record. The request log outlives the context,
    // which is why it can be read after the stop.
    std::shared_ptr<RequestLog> net = std::make_shared<RequestLog>();
    // Guards lines, which the log callback appends to from the sender thread as well as from the
    // test's own calls.
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    // Milliseconds since launch. Tests move it while a sender thread may be running, hence the
    // atomic.
    std::atomic<std::int64_t> clock_ms{0};
    // Lies well away from the clock's epoch. An elapsed time wrongly measured from the epoch would
    // be 18000000 ms too large and fail the checks.
    StatsClock::time_point launch = StatsClock::time_point{} + std::chrono::hours(5);
    // While this is set, opening a transport fails with its text.
    std::optional<std::string> transport_error;
    // What read_log serves, by path. A path that is missing here gives a "not found" error, and a
    // stored entry can itself be an error.
    std::map<std::string, std::expected<std::string, std::string>> files;
    // Limits how long an event sent ahead of the launch waits for the country. It is short so that
    // those tests stay quick.
    std::chrono::milliseconds host_wait{20};

    // Sets no host override and no log path, so tests that need either add it to the returned
    // copy. The log callback captures the fixture, which must therefore outlive the context.
    StatsValues Values() {
        StatsValues v;
        v.launch = launch;
        v.product_version = "16.0.3.1018";
        v.os_version = "10.0.19045.0";
        v.locale = "en-US";
        v.machine_id = "11111111-2222-4333-8444-555555555555";
        v.version_machine_id = "66666666-7777-4888-9999-aaaaaaaaaaaa";
        v.image = "Baklava64";
        v.stats_base = kCloud;
        v.log = [this](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        };
        return v;
    }

    StatsPlatform Platform() {
        StatsPlatform p;
        p.open_transport = [this]() -> std::expected<std::unique_ptr<HttpTransport>, std::string> {
            // Checked at each opening, so a test must set the error before it starts the context.
            if (transport_error) return std::unexpected(*transport_error);
            return std::make_unique<testing::FakeTransport>(net);
        };
        p.read_log = [this](const std::string& path) -> std::expected<std::string, std::string> {
            auto it = files.find(path);
            if (it == files.end()) return std::unexpected(path + ": not found");
            return it->second;
        };
        p.now = [this] { return launch + std::chrono::milliseconds(clock_ms.load()); };
        p.host_wait = host_wait;
        p.bases = kBases;
        return p;
    }

    // Publishes the context right after creating it, before a test can post anything. Tests that
    // need their own thread_failed handler repeat these two steps by hand.
    std::shared_ptr<StatsContext> Start(StatsValues values) {
        auto context = StatsContext::Create(std::move(values), Platform());
        context->MarkPublished();
        return context;
    }
    std::shared_ptr<StatsContext> Start() { return Start(Values()); }

    // Copies under the lock, so callers can search the result while the sender goes on logging.
    std::vector<std::string> Lines() {
        std::lock_guard lock(lines_mutex);
        return lines;
    }
    // Compares whole lines, not parts of them, so the expected text has to match to the last
    // character, including trailing spaces.
    bool Logged(std::string_view line) {
        auto all = Lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The event names of the posts, in order.
    std::vector<std::string> PostedEvents() {
        std::vector<std::string> names;
        for (const SeenRequest& r : net->Snapshot()) {
            // The country lookup, the handshakes and the uploads use other methods and are left
            // out.
            if (r.method == "POST") names.push_back(Field(ParseForm(r.body), "event"));
        }
        return names;
    }
};

TEST_F(Sender, LaunchLooksUpTheCountryThenSendsBothLaunchEvents) {
    auto context = Start();
    EXPECT_TRUE(context->PostLaunch(false));
    // The second call reports false and adds no requests. The four below are the lookup, the two
    // launch posts and the licence event.
    EXPECT_FALSE(context->PostLaunch(false));
    context->Post(Stat("mi_license_agreed"));
    context->Stop();

    auto seen = net->Snapshot();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].url, "https://cloud.test/api/getcountryforip");
    EXPECT_TRUE(seen[0].headers.empty());
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[0].timeout_ms, 100000u);
    EXPECT_EQ(PostedEvents(), (std::vector<std::string>{"mi_launched", "mi_admin_launched", "mi_license_agreed"}));
    // Launch posts use a timeout of 5 seconds; the lookup and the ordinary event after them are
    // given 100 seconds.
    for (int i : {1, 2}) {
        EXPECT_EQ(seen[i].url, "https://cloud.test/nm3/stats/unified_install_stats");
        EXPECT_EQ(seen[i].timeout_ms, 5000u);
        EXPECT_EQ(seen[i].headers, EventHeaders(context->common()));
    }
    EXPECT_EQ(Field(ParseForm(seen[1].body), "user_priv"), "non_admin");
    EXPECT_EQ(Field(ParseForm(seen[2].body), "user_priv"), "admin");
    EXPECT_EQ(seen[3].timeout_ms, 100000u);
    EXPECT_EQ(Names(ParseForm(seen[3].body)).size(), 21u);
    EXPECT_TRUE(Logged("country \"\", stats host https://cloud.test"));  // "{}" has no country member
    EXPECT_TRUE(Logged("stat mi_license_agreed "));
    EXPECT_TRUE(Logged("campaign from mi_launched: None"));
}

TEST_F(Sender, CountryChoosesTheHost) {
    struct Case {
        std::string answer;
        std::optional<std::string> override_host;
        std::string host;
        std::string country;
    } cases[] = {
        {R"({"country":"cn"})", std::nullopt, kDelegate, "cn"},
        {R"({"country" : "US"})", std::nullopt, kCloud, "US"},
        {R"({"country":5})", std::nullopt, kCloud, ""},
        {"<html>", std::nullopt, kCloud, ""},
        {R"({"country":"cn"})", "http://custom:9/", "http://custom:9", "cn"},
    };
    for (const Case& c : cases) {
        net = std::make_shared<RequestLog>();
        // Captures the current case by reference. That holds because the context is stopped before
        // the loop moves on.
        net->responder = [&](const SeenRequest& r) {
            return r.url.ends_with("/api/getcountryforip") ? Reply(200, c.answer) : Reply(200, "{}");
        };
        StatsValues values = Values();
        values.host_override = c.override_host;
        auto context = Start(values);
        context->PostLaunch(false);
        context->Post(Stat("mi_download_completed"));
        EXPECT_EQ(context->AwaitCountry(), (CountryAndHost{c.country, c.host}));
        context->Stop();
        auto seen = net->Snapshot();
        ASSERT_EQ(seen.size(), 4u) << c.answer;
        // The lookup always asks the cloud base; everything else goes to the chosen host.
        EXPECT_EQ(seen[0].url, "https://cloud.test/api/getcountryforip");
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].url, c.host + "/nm3/stats/unified_install_stats") << c.answer;
        }
    }
}

TEST_F(Sender, LaunchRetriesOnTheOtherBaseButAnOverrideOnlyOnItself) {
    net->responder = [](const SeenRequest& r) -> Answer {
        if (r.url.ends_with("/api/getcountryforip")) return Reply(200, R"({"country":"US"})");
        // Fails every launch post on the cloud base, so the retries there run out before the other
        // base is tried.
        if (r.url.starts_with(kCloud)) return std::unexpected(std::string("WinHttpSendRequest failed: os error 12002"));
        return Reply(200, "{}");
    };
    auto context = Start();
    context->PostLaunch(true);  // another copy runs: mi_launched only
    context->Stop();
    // Three tries go to the chosen base, then the first on the other base succeeds and ends the
    // list.
    EXPECT_EQ(net->Urls(), (std::vector<std::string>{
                               "GET https://cloud.test/api/getcountryforip",
                               "POST https://cloud.test/nm3/stats/unified_install_stats",
                               "POST https://cloud.test/nm3/stats/unified_install_stats",
                               "POST https://cloud.test/nm3/stats/unified_install_stats",
                               "POST https://delegate.test/nm3/stats/unified_install_stats"}));

    net = std::make_shared<RequestLog>();
    net->responder = [](const SeenRequest& r) {
        return r.url.ends_with("/api/getcountryforip") ? Reply(200, "{}") : Reply(500, "");
    };
    StatsValues values = Values();
    values.host_override = "http://custom:9/";
    auto overridden = Start(values);
    overridden->PostLaunch(true);
    overridden->Stop();
    // The override is neither of the two bases, so after its three tries there is nowhere else to
    // go. The lookup still went to the cloud base.
    EXPECT_EQ(net->Urls(), (std::vector<std::string>{"GET https://cloud.test/api/getcountryforip",
                                                     "POST http://custom:9/nm3/stats/unified_install_stats",
                                                     "POST http://custom:9/nm3/stats/unified_install_stats",
                                                     "POST http://custom:9/nm3/stats/unified_install_stats"}));
}

TEST_F(Sender, NoAdminLaunchForAnotherPrivilege) {
    StatsValues values = Values();
    // With any privilege but the default one tested above, the sender stops after mi_launched;
    // here the value is user.
    values.tags.user_privilege = "user";
    auto context = Start(values);
    context->Stop();  // nothing posted the launch: the stop does
    EXPECT_EQ(PostedEvents(), (std::vector<std::string>{"mi_launched"}));
}

TEST_F(Sender, OnceOnlyEventsAreSentOnce) {
    auto context = Start();
    context->PostLaunch(false);
    // mi_checks_passed and mi_license_agreed go out the first time and are skipped after that.
    // mi_download_failed is not such an event, so both of its posts are sent.
    context->PostAll({Stat("mi_checks_passed"), Stat("mi_download_failed"), Stat("mi_checks_passed"),
                      Stat("mi_download_failed"), Stat("mi_license_agreed"), Stat("mi_license_agreed")});
    context->Stop();
    EXPECT_EQ(PostedEvents(), (std::vector<std::string>{"mi_launched", "mi_admin_launched", "mi_checks_passed",
                                                        "mi_download_failed", "mi_download_failed",
                                                        "mi_license_agreed"}));
}

TEST_F(Sender, ElapsedTimeIsTakenWhenPosted) {
    auto context = Start();
    // The time is fixed at the moment of posting. The event keeps 1234 although the clock has
    // moved to 99999 by the stop, and the launch that the stop posts carries 99999.
    clock_ms = 1234;
    context->Post(Stat("mi_download_completed"));
    clock_ms = 99999;
    context->Stop();
    auto seen = net->Snapshot();
    const SeenRequest& event = seen.front();  // posted before the launch, sent first
    EXPECT_EQ(Field(ParseForm(event.body), "event"), "mi_download_completed");
    EXPECT_EQ(Field(ParseForm(event.body), "time_since_launch"), "1234");
    EXPECT_EQ(Field(ParseForm(seen.back().body), "time_since_launch"), "99999");
}

TEST_F(Sender, AnEventAheadOfTheLaunchWaitsThenUsesTheDefaultHost) {
    net->responder = [](const SeenRequest& r) {
        return r.url.ends_with("/api/getcountryforip") ? Reply(200, R"({"country":"CN"})") : Reply(200, "{}");
    };
    auto context = Start();
    // No lookup has been made at this point, so the sender waits for host_wait and then falls back
    // to the cloud base. The stop posts the launch, its lookup answers CN, and both launch posts
    // go to the delegate base.
    context->Post(Stat("mi_license_agreed"));
    context->Stop();
    EXPECT_EQ(net->Urls(), (std::vector<std::string>{
                               "POST https://cloud.test/nm3/stats/unified_install_stats",
                               "GET https://cloud.test/api/getcountryforip",
                               "POST https://delegate.test/nm3/stats/unified_install_stats",
                               "POST https://delegate.test/nm3/stats/unified_install_stats"}));
}

TEST_F(Sender, CampaignFromTheLaunchAnswer) {
    // A campaign needs an fle_obj member that is an object or null; text, true or a missing member
    // gives None. The two names are taken from inside the object or from the top level, and a
    // value that is not text counts as absent. One name is enough, as in the third case, where 7
    // is ignored and the exit x remains. With neither name the result is None again.
    struct Case {
        std::string answer;
        std::string log;
        std::string name;
        std::string exit;
    } cases[] = {
        {R"({"fle_obj":{"campaign_name":"spring","exit_utm_campaign":"out"}})",
         R"(campaign from mi_launched: Some(Campaign { name: "spring", exit: "out" }))", "spring", "out"},
        {R"({"fle_obj":{},"campaign_name":"only"})", R"(campaign from mi_launched: Some(Campaign { name: "only", exit: "" }))",
         "only", ""},
        {R"({"fle_obj":null,"exit_utm_campaign":"x","campaign_name":7})",
         R"(campaign from mi_launched: Some(Campaign { name: "", exit: "x" }))", "", "x"},
        {R"({"fle_obj":"text","campaign_name":"spring"})", "campaign from mi_launched: None", "", ""},
        {R"({"fle_obj":true,"campaign_name":"spring"})", "campaign from mi_launched: None", "", ""},
        {R"({"fle_obj":{}})", "campaign from mi_launched: None", "", ""},
        {R"({"campaign_name":"spring"})", "campaign from mi_launched: None", "", ""},
    };
    for (const Case& c : cases) {
        net = std::make_shared<RequestLog>();
        lines.clear();
        std::atomic<int> launched{0};
        net->responder = [&](const SeenRequest& r) {
            // The body of mi_admin_launched does not contain this text, because its name continues
            // differently after "mi_". That post gets the late answer below.
            if (r.body.find("event=mi_launched") != std::string::npos) {
                ++launched;
                return Reply(200, c.answer);
            }
            // A later mi_launched answer never replaces the first campaign.
            return Reply(200, R"({"fle_obj":{},"campaign_name":"late"})");
        };
        auto context = Start();
        context->PostLaunch(false);
        context->Post(Stat("mi_download_completed"));
        context->Stop();
        EXPECT_TRUE(Logged(c.log)) << c.answer;
        auto seen = net->Snapshot();
        // Index 2 is the admin launch, after the lookup and mi_launched. It already carries the
        // campaign, so the first answer has to be read before the second post is built.
        FormFieldList admin = ParseForm(seen[2].body);
        FormFieldList last = ParseForm(seen.back().body);
        EXPECT_EQ(Field(admin, "campaign_name"), c.name) << c.answer;
        EXPECT_EQ(Field(last, "campaign_name"), c.name) << c.answer;
        EXPECT_EQ(Field(last, "exit_utm_campaign"), c.exit) << c.answer;
    }
}

TEST_F(Sender, NoTransportStillFillsTheCountryAndDrains) {
    transport_error = "WinHttpOpen failed: os error 8";
    auto context = Start();
    context->Post(Stat("mi_license_agreed"));
    context->PostLaunch(false);
    // Returns although no request can be made: a sender without a transport still settles on an
    // empty country and the default host, so waiters are released.
    EXPECT_EQ(context->AwaitCountry(), (CountryAndHost{"", kCloud}));
    // Returning at all is part of the test, since the queued events have to be taken off without
    // being sent.
    context->Stop();
    EXPECT_TRUE(net->Snapshot().empty());
    EXPECT_TRUE(Logged("stats: WinHttpOpen failed: os error 8"));
    EXPECT_TRUE(Logged("country \"\", stats host https://cloud.test"));
}

TEST_F(Sender, PostsAfterTheStopAreDropped) {
    auto context = Start();
    // No launch was posted, so the stop sends both launch events itself. They are all that the
    // list at the end contains.
    context->Stop();
    context->Post(Stat("mi_download_completed"));
    EXPECT_TRUE(Logged("the stats sender has stopped; a stat is dropped"));
    EXPECT_EQ(PostedEvents(), (std::vector<std::string>{"mi_launched", "mi_admin_launched"}));
}

TEST_F(Sender, StopWaitsForEveryPostedEvent) {
    std::atomic<int> served{0};
    net->responder = [&](const SeenRequest&) {
        // The delay keeps events queued when Stop is called; otherwise they might all have been
        // served by then and the test would prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++served;
        return Reply(200, "{}");
    };
    auto context = Start();
    context->PostLaunch(false);
    for (int i = 0; i < 20; ++i) context->Post(Stat("mi_download_failed"));
    context->Stop();
    // One lookup, two launch posts and 20 events make 23.
    EXPECT_EQ(served.load(), 23);
}

TEST_F(Sender, ABoundedStopSendsWhatItCanInItsTime) {
    // Long enough: everything goes out, as with the plain stop.
    auto context = Start();
    context->PostLaunch(false);
    context->Post(Stat("mi_closed"));
    // The limit is generous, so true means that everything was sent and not that the time was
    // merely long enough on a fast machine.
    EXPECT_TRUE(context->StopWithin(std::chrono::minutes(5)));
    EXPECT_EQ(PostedEvents(), (std::vector<std::string>{"mi_launched", "mi_admin_launched", "mi_closed"}));

    // A sender stuck on the network is left behind; later posts are dropped.
    std::mutex gate_mutex;
    std::condition_variable gate_opened;
    bool open = false;
    net->responder = [&](const SeenRequest&) {
        std::unique_lock lock(gate_mutex);
        // Holds the sender inside its first request until the test opens the gate, which makes the
        // short stop below run out of time.
        gate_opened.wait(lock, [&] { return open; });
        return Reply(200, "{}");
    };
    auto stuck = Start();
    stuck->PostLaunch(false);
    // False says that the sender was still busy when the 50 ms were over. The context refuses new
    // posts from here on, though its thread is still alive.
    EXPECT_FALSE(stuck->StopWithin(std::chrono::milliseconds(50)));
    stuck->Post(Stat("mi_closed"));
    EXPECT_TRUE(Logged("the stats sender has stopped; a stat is dropped"));
    {
        // The gate must be open before the context is released, because the release joins a thread
        // that is waiting on it. The mutex, the condition and the flag are locals that the thread
        // uses until that join.
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_opened.notify_all();
    stuck.reset();  // joins the sender
}

TEST_F(Sender, ManyThreadsPostWithoutLosingAny) {
    auto context = Start();
    context->PostLaunch(false);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        // Copies t, since the loop changes it while the threads run. The context pointer is shared
        // by reference and stays valid until after the joins.
        posters.emplace_back([&context, t] {
            for (int i = 0; i < 50; ++i) {
                StatEvent e = Stat("mi_download_failed");
                // Tags each event with its thread and its position, as in 2.17, so that the check
                // can tell the threads apart.
                e.arg1 = std::to_string(t) + "." + std::to_string(i);
                context->Post(std::move(e));
            }
        });
    }
    for (auto& p : posters) p.join();
    context->Stop();
    std::map<int, int> next;  // per thread, the order of its posts is kept
    int count = 0;
    for (const SeenRequest& r : net->Snapshot()) {
        FormFieldList f = ParseForm(r.body);
        if (Field(f, "event") != "mi_download_failed") continue;
        std::string arg = Field(f, "arg1");
        int t = std::stoi(arg.substr(0, arg.find('.')));
        int i = std::stoi(arg.substr(arg.find('.') + 1));
        // A new map entry starts at 0, so each thread's events must arrive as 0, 1, 2 and so on.
        // How the four threads mix with each other is left open.
        EXPECT_EQ(i, next[t]++);
        ++count;
    }
    // Four threads with 50 posts each; the lookup and the launch posts were skipped above.
    EXPECT_EQ(count, 200);
}

TEST_F(Sender, AFailingSenderThreadDropsLaterPosts) {
    net->responder = [](const SeenRequest& r) -> Answer {
        // Throws from within the request, so the exception surfaces on the sender thread rather
        // than in the test.
        if (r.body.find("mi_download_completed") != std::string::npos) throw std::runtime_error("broken");
        return Reply(200, "{}");
    };
    std::vector<std::string> reported;
    StatsPlatform platform = Platform();
    platform.thread_failed = [&](const std::string& what) { reported.push_back(what); };
    auto context = StatsContext::Create(Values(), platform);
    context->MarkPublished();
    context->PostLaunch(false);
    context->Post(Stat("mi_download_completed"));
    // The sender fails at a moment the test can't know, and posts made before then are still
    // accepted. Posting again until a drop is logged waits for that moment without a fixed delay.
    while (!Logged("the stats sender has stopped; a stat is dropped")) {
        context->Post(Stat("mi_download_failed"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    context->Stop();
    EXPECT_TRUE(Logged("the stats sender thread panicked"));
    // The handler is called exactly once and gets the exception's text behind a fixed prefix.
    EXPECT_EQ(reported, (std::vector<std::string>{"uncaught exception: broken"}));
}

TEST_F(Sender, ASenderThatFailsBeforeTheCountryLookupReleasesItsWaiters) {
    // The first request is the country lookup, so the sender fails before any country is known.
    net->responder = [](const SeenRequest&) -> Answer { throw std::runtime_error("broken"); };
    StatsPlatform platform = Platform();
    // An empty handler is enough here, as this test is about the waiter and not about the report
    // of the failure.
    platform.thread_failed = [](const std::string&) {};
    auto context = StatsContext::Create(Values(), platform);
    context->MarkPublished();
    context->PostLaunch(false);
    // The hand-off waits for the country; it must not wait for ever.
    auto waiting = std::async(std::launch::async, [&] { return context->AwaitCountry(); });
    // Waiting through a future gives the check a limit of 30 seconds, so a waiter that is not
    // released shows up as a failed assertion.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiting.get().country, "");
    context->Stop();
}

TEST_F(Sender, LastDownloadErrorSlot) {
    auto context = Start();
    // The slot starts out empty and then gives back the text that was set.
    EXPECT_EQ(context->LastDownloadError(), "");
    context->SetLastDownloadError("File Corrupt");
    EXPECT_EQ(context->LastDownloadError(), "File Corrupt");
    context->Stop();
}

// ---- Failure reports ---------------------------------------------------------------

class FailureReport : public Sender {
protected:
    const std::string log_path = "C:\\logs\\run.log";
    // The spaces around the URL are deliberate: the upload below has to go to the trimmed address.
    std::string handshake_answer = R"({"success":true,"url":"  http://upload.test/u/1  "})";
    std::uint16_t put_status = 200;

    void SetUp() override {
        files[log_path] = std::string("12:00:00.000 line one\r\n12:00:00.001 line two\r\n");
        // Reads the answer and the status from the fixture at each request, so a test can change
        // them after SetUp. The question mark in the search text separates a handshake from an
        // ordinary post to the same path.
        net->responder = [this](const SeenRequest& r) -> Answer {
            if (r.method == "GET" && r.url.find("/nm3/stats/unified_install_stats?") != std::string::npos) {
                return Reply(200, handshake_answer);
            }
            if (r.method == "PUT") return Reply(put_status, "");
            return Reply(200, "{}");
        };
    }

    // Runs one upload_log event through a started context (launch first).
    std::vector<SeenRequest> Report(StatEvent event, bool with_log_path = true) {
        StatsValues values = Values();
        if (with_log_path) values.log_path = log_path;
        auto context = Start(values);
        context->PostLaunch(false);
        context->Post(std::move(event));
        context->Stop();
        auto seen = net->Snapshot();
        // Needs at least three recorded requests and assumes that both launch events were sent at
        // the first try. A test whose responder fails a launch post would shift this offset.
        return std::vector<SeenRequest>(seen.begin() + 3, seen.end());  // after the lookup and the launch posts
    }
};

TEST_F(FailureReport, HandshakeThenPutOfTheRunLog) {
    auto seen = Report(FailureStat("mi_closed", "downloading_failed", kCanceledByUser, "1048576"));
    ASSERT_EQ(seen.size(), 2u);
    const SeenRequest& get = seen[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_TRUE(get.url.starts_with("https://cloud.test/nm3/stats/unified_install_stats?product_version=16.0.3.1018&"));
    FormFieldList query = ParseForm(QueryOf(get.url));
    // The event travels in the query of the handshake, which is why its body is empty.
    EXPECT_EQ(Names(query), Concat(kCommonNames, {"event", "error_category", "comment", "bytes_downloaded"}));
    EXPECT_EQ(Field(query, "comment"), kCanceledByUser);
    EXPECT_EQ(Field(query, "bytes_downloaded"), "1048576");
    EXPECT_EQ(get.body, "");
    EXPECT_EQ(get.timeout_ms, 100000u);
    // The handshake follows redirects and the upload does not, so a redirect answer to the upload
    // is seen as a status and counts as a failure.
    EXPECT_TRUE(get.follow_redirects);
    EXPECT_EQ(get.headers.size(), 4u);

    const SeenRequest& put = seen[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.url, "http://upload.test/u/1");
    // The log is sent byte for byte, with its line ends as they are in the file.
    EXPECT_EQ(put.body, files[log_path].value());
    EXPECT_EQ(put.timeout_ms, 300000u);
    EXPECT_FALSE(put.follow_redirects);
    EXPECT_EQ(put.headers.front(), (HeaderPair{"Content-Type", "text/plain"}));
    EXPECT_TRUE(Logged("failure report mi_closed sent"));
}

TEST_F(FailureReport, UnusableHandshakeOrUploadTriesTheOtherHost) {
    // A refused handshake names no place to upload to, so each host sees one GET and the total is
    // 2. With a usable URL each host gets a GET and a PUT, 4 in all. The success member has to be
    // a JSON true; the text "true" is refused.
    struct Case {
        std::string answer;
        std::uint16_t put_status;
        std::string failure;
        std::size_t requests;
    } cases[] = {
        {R"({"success":false,"url":"http://upload.test/u"})", 200,
         R"(the handshake named no upload url: "{\"success\":false,\"url\":\"http://upload.test/u\"}")", 2},
        {R"({"success":"true","url":"http://upload.test/u"})", 200,
         R"(the handshake named no upload url: "{\"success\":\"true\",\"url\":\"http://upload.test/u\"}")", 2},
        {R"({"success":true,"url":"   "})", 200, R"(the handshake named no upload url: "{\"success\":true,\"url\":\"   \"}")",
         2},
        {R"({"success":true,"url":"http://upload.test/u"})", 302, "PUT answered HTTP 302", 4},
        {R"({"success":true,"url":"http://upload.test/u"})", 500, "PUT answered HTTP 500", 4},
    };
    for (const Case& c : cases) {
        net = std::make_shared<RequestLog>();
        // The new log has no responder yet, so the setup is repeated. It has to come before
        // Report, which posts through that log.
        SetUp();
        lines.clear();
        handshake_answer = c.answer;
        put_status = c.put_status;
        auto seen = Report(FailureStat("mi_closed", "Hdd", "", ""));
        ASSERT_EQ(seen.size(), c.requests) << c.answer;
        EXPECT_TRUE(seen.front().url.starts_with("https://cloud.test/"));
        // Half of the requests belong to each host, so the delegate's handshake is at index 1 of 2
        // or index 2 of 4.
        EXPECT_TRUE(seen[c.requests / 2].url.starts_with("https://delegate.test/"));
        const std::string cloud_get = seen.front().url;
        EXPECT_TRUE(Logged("failure report via " + cloud_get + ": " + c.failure)) << c.answer;
        EXPECT_TRUE(Logged("failure report mi_closed not sent"));
        // A report whose log was read but could not be delivered is given up; it is not sent again
        // as an ordinary post.
        for (const SeenRequest& r : seen) EXPECT_NE(r.method, "POST");
    }
}

TEST_F(FailureReport, HandshakeStatusAndTransportErrors) {
    int gets = 0;
    net->responder = [&](const SeenRequest& r) -> Answer {
        // The lookup is a GET as well but has no query, so it does not count as a handshake.
        if (r.method == "GET" && r.url.find('?') != std::string::npos) {
            if (++gets == 1) return Reply(404, "missing");
            return std::unexpected(std::string("WinHttpReceiveResponse failed: os error 12002"));
        }
        return Reply(200, "{}");
    };
    auto seen = Report(FailureStat("mi_failed", "insufficient_disk_space", "", ""));
    // Two handshakes and no upload: a bad status and a transport error both end the try on that
    // host, and each is logged with its own URL.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(Logged("failure report via " + seen[0].url + ": GET answered HTTP 404"));
    EXPECT_TRUE(Logged("failure report via " + seen[1].url + ": WinHttpReceiveResponse failed: os error 12002"));
}

TEST_F(FailureReport, WithoutTheRunLogItIsAnOrdinaryPost) {
    files.clear();  // the log cannot be read: bytes_downloaded is emptied
    auto seen = Report(FailureStat("mi_closed", "downloading_failed", "x", "77"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(Field(ParseForm(seen[0].body), "bytes_downloaded"), "");
    EXPECT_FALSE(Logged("failure report mi_closed not sent"));

    net = std::make_shared<RequestLog>();
    // With no log path there is nothing to read, and the byte count stays 77. It is a failed read,
    // as above, that empties it.
    seen = Report(FailureStat("mi_closed", "downloading_failed", "x", "77"), /*with_log_path=*/false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Field(ParseForm(seen[0].body), "bytes_downloaded"), "77");
}

TEST_F(FailureReport, FatalErrorPathSendsDirectly) {
    StatsValues values = Values();
    values.log_path = log_path;
    auto context = Start(values);
    context->PostLaunch(false);
    // The fatal path needs a host before it can send, so it waits for the lookup without a time
    // limit. The answer "{}" names no country, which leaves the cloud base.
    EXPECT_EQ(context->AwaitStatsHost(HostWait::Forever), kCloud);
    testing::FakeTransport own(net);
    // Sends on the calling thread over the caller's own transport, past the queue, with 10 as the
    // elapsed time. The handshake and upload answers come from the same responder as for queued
    // events.
    context->SendEvent(own, kCloud, FailureStat("mi_failed", "UnhandledException", "panicked at a:1:2", ""), 10);
    context->Stop();
    EXPECT_TRUE(Logged("failure report mi_failed sent"));
}

}  // namespace
}  // namespace nmb
