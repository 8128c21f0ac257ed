/*
 * Checks the text builders behind the statistics requests, then sends one runtime report through a
 * live context. The identity, panic and field tests feed fixed input to plain functions and
 * compare exact text, so they share no state. The last test runs the report on its own thread
 * while the main thread posts the launch, and reads the outcome from a request log shared by the
 * fake transports. There the order counts: the context is published, the report starts, the launch
 * is posted, and results are read after the join and the stop.
 */
#include <gtest/gtest.h>

#include "fake_transport.hpp"
#include "stats/failure.hpp"
#include "stats/form.hpp"
#include "stats/identity.hpp"
#include "stats/runtime.hpp"

namespace nmb {
namespace {

// The third group has to start with 4 and the fourth with 8, 9, a or b. The other rejected texts
// each break one more rule: lower-case hex digits, no braces or spaces around the text, full
// length, and a hyphen at each group border.
TEST(IdentityText, Accepts) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", true},
        {"00000000-0000-4000-9000-000000000000", true},
        {"00000000-0000-4000-a000-000000000000", true},
        {"00000000-0000-4000-b000-000000000000", true},
        {"00000000-0000-4000-c000-000000000000", false},  // variant
        {"00000000-0000-4000-7000-000000000000", false},
        {"00000000-0000-3000-8000-000000000000", false},  // version
        {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", false},  // upper case
        {"{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}", false},
        {" 0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", false},
        {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f", false},
        {"0f1e2d3c04b5a-4968-8776-a5b4c3d2e1f0", false},
        {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1g0", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsIdentityText(c.text), c.valid) << c.text;
}

TEST(IdentityText, FromRandomBytes) {
    std::array<std::uint8_t, 16> zeros{};
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    std::array<std::uint8_t, 16> counting;
    // Multiplying by 17 doubles the hex digit: 1 gives 0x11 and 15 gives 0xFF, the largest value a
    // byte holds. Each byte can then be recognised by its place in the text.
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
    // Two bytes are partly overwritten. Byte 6 gets 4 as its high digit, so 0x66 becomes 46; byte
    // 8 gets binary 10 as its top two bits, so 0x00 becomes 80, 0xFF becomes bf and 0x88 stays 88.
    EXPECT_EQ(IdentityTextFromBytes(zeros), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(IdentityTextFromBytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(IdentityTextFromBytes(counting), "00112233-4455-4677-8899-aabbccddeeff");
    for (const auto& bytes : {zeros, ones, counting}) EXPECT_TRUE(IsIdentityText(IdentityTextFromBytes(bytes)));
    EXPECT_EQ(VersionMachineIdName("16.0.3.1018"), "VersionMachineId_16.0.3.1018");
}

TEST(PanicText, LocationAndMessage) {
    EXPECT_EQ(PanicText("src/a.cpp", 12, 7, std::nullopt), "panicked at src/a.cpp:12:7");
    EXPECT_EQ(PanicText("src/a.cpp", 12, 7, std::string("boom")), "panicked at src/a.cpp:12:7:\nboom");
    StatEvent e = UnhandledFailureStat("panicked at x:1:1");
    EXPECT_EQ(e.event, "mi_failed");
    EXPECT_EQ(e.error_category, "UnhandledException");
    EXPECT_EQ(e.comment, "panicked at x:1:1");
    EXPECT_EQ(e.bytes_downloaded, "");
    EXPECT_TRUE(e.upload_log);
}

TEST(RuntimeReport, FieldsAndRequest) {
    CommonValues v;
    v.product_version = "16.0.3.1018";
    v.machine_id = "m";
    v.version_machine_id = "vm";
    v.image = "Baklava64";
    // The first RuntimeInfo is the x86 one and the second the x64 one; swapping them would still
    // compile, and the body check below is what catches it.
    StatsRequest r = RuntimeStatsRequest(v, CountryAndHost{"DE", "http://h:1/"}, RuntimeInfo{},
                                         RuntimeInfo{true, "14.38.33135.00"});
    EXPECT_EQ(r.url, "http://h:1/emu_host/miscellaneousstats");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.attempts, 1u);
    EXPECT_EQ(r.timeout_ms, 100000u);
    EXPECT_FALSE(r.try_other_host);
    EXPECT_EQ(r.headers, EventHeaders(v));
    // The machine id fills both guid and machine_id, and the image fills both android_image and
    // instance. The JSON in extra_info is form-encoded as a whole with lower-case hex, so its
    // opening brace and quote become %7b%22.
    EXPECT_EQ(r.body,
              "tag=vc_runtime_stats&event_type=vc_runtime_info&oem=vanta&country=DE&player_version=16.0.3.1018"
              "&guid=m&machine_id=m&version_machine_id=vm&android_image=Baklava64&instance=Baklava64"
              "&x86=False&x64=True"
              "&extra_info=%7b%22x86_version%22%3a%22%22%2c%22x64_version%22%3a%2214.38.33135.00%22%7d");
}

// Registry values can hold any text; extra_info stays valid JSON, and plain
// version texts come out exactly as they are.
TEST(RuntimeReport, ExtraInfoIsJsonForAnyVersionText) {
    struct Case {
        std::string x86, x64, extra;
    } cases[] = {
        {"", "14.38.33135.00", R"({"x86_version":"","x64_version":"14.38.33135.00"})"},
        {"v 14.0 \xC3\xA9\x7F", "", "{\"x86_version\":\"v 14.0 \xC3\xA9\x7F\",\"x64_version\":\"\"}"},
        {"14\"0", "C:\\VC", R"({"x86_version":"14\"0","x64_version":"C:\\VC"})"},
        {"a\tb\nc\rd", std::string("\x01\x1F\b\f", 4), R"({"x86_version":"a\tb\nc\rd","x64_version":"\u0001\u001f\b\f"})"},
        {std::string(1, '\0'), "\\\"", R"({"x86_version":"\u0000","x64_version":"\\\""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x86) + " " + ::testing::PrintToString(c.x64));
        const FormFieldList fields = RuntimeFields(CommonValues{}, "", RuntimeInfo{true, c.x86}, RuntimeInfo{true, c.x64});
        ASSERT_EQ(fields.back().first, "extra_info");
        EXPECT_EQ(fields.back().second, c.extra);
        // The reader of JSON answers gives the texts back.
        EXPECT_EQ(JsonTextField(fields.back().second, "x86_version"), c.x86);
        EXPECT_EQ(JsonTextField(fields.back().second, "x64_version"), c.x64);
    }
}

TEST(RuntimeReport, WaitsForTheCountryAndUsesItsOwnTransport) {
    auto net = std::make_shared<testing::RequestLog>();
    net->responder = [](const testing::SeenRequest& r) {
        return r.url.ends_with("/api/getcountryforip") ? testing::Reply(200, R"({"country":"cn"})")
                                                       : testing::Reply(200, "{}");
    };
    // Atomic because the sender thread and the report thread each open a transport.
    std::atomic<int> opened{0};
    StatsPlatform p;
    p.open_transport = [&]() -> std::expected<std::unique_ptr<HttpTransport>, std::string> {
        ++opened;
        return std::make_unique<testing::FakeTransport>(net);
    };
    p.bases = StatsBases{"https://cloud.test", "https://delegate.test"};
    StatsValues values;
    values.stats_base = "https://cloud.test";
    auto context = StatsContext::Create(values, p);
    context->MarkPublished();
    std::vector<std::string> probed;
    // Started before the launch is posted, so the report has no country yet and must wait for the
    // lookup that the launch triggers. Only this thread writes to probed, which makes reading it
    // after the join sound.
    std::thread runtime([&] {
        SendRuntimeReport(*context, [&](std::string_view arch) {
            probed.emplace_back(arch);
            return RuntimeInfo{arch == "x86", arch == "x86" ? "14.0" : ""};
        });
    });
    context->PostLaunch(true);
    runtime.join();
    context->Stop();
    EXPECT_EQ(probed, (std::vector<std::string>{"x86", "x64"}));
    EXPECT_EQ(opened.load(), 2);  // the sender's and the report's own
    auto seen = net->Snapshot();
    ASSERT_EQ(seen.size(), 3u);
    // The lookup comes first because the report needs its answer. The launch post and the report
    // leave from different threads, so either may be last.
    const testing::SeenRequest& report = seen.back().url.ends_with("miscellaneousstats") ? seen.back() : seen[1];
    EXPECT_EQ(report.url, "https://delegate.test/emu_host/miscellaneousstats");
    EXPECT_NE(report.body.find("&country=cn&"), std::string::npos);
    EXPECT_NE(report.body.find("&x86=True&x64=False&"), std::string::npos);
}

}  // namespace
}  // namespace nmb
