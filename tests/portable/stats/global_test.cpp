// The process-wide context: the only test of this program that publishes one.
#include <gtest/gtest.h>

#include <mutex>

#include "fake_transport.hpp"
#include "stats/stats.hpp"

namespace nmb {
namespace {

// The order matters: the context belongs to the whole process, so the calls without one must come
// before the first StartStats.
TEST(ProcessWideStats, DropsWithoutAContextThenPublishesOnce) {
    ASSERT_EQ(CurrentStats(), nullptr);
    PostStat(Stat("mi_license_agreed"));  // dropped, nothing to send it
    EXPECT_FALSE(PostLaunchIfReady());
    EXPECT_FALSE(PostLaunch(true));
    // Returns with an empty country instead of waiting for a lookup nobody has started.
    EXPECT_EQ(AwaitCountry().country, "");
    SetLastDownloadError("ignored");
    EXPECT_EQ(LastDownloadError(), "");
    StopStats();

    auto net = std::make_shared<testing::RequestLog>();
    std::mutex mutex;
    std::vector<std::string> first_lines, second_lines;
    auto values = [&](std::vector<std::string>& lines) {
        StatsValues v;
        v.stats_base = "https://cloud.test";
        // Lines may arrive from the sender's thread, hence the mutex. The vectors are captured by
        // reference and must outlive the context's use of them.
        v.log = [&mutex, &lines](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        return v;
    };
    StatsPlatform platform;
    platform.open_transport = [net]() -> std::expected<std::unique_ptr<HttpTransport>, std::string> {
        return std::make_unique<testing::FakeTransport>(net);
    };
    platform.bases = StatsBases{"https://cloud.test", "https://delegate.test"};

    StartStats(values(first_lines), platform);
    StatsContext* first = CurrentStats();
    ASSERT_NE(first, nullptr);
    // A second start leaves the first context in place and reports this to the log it was given
    // itself.
    StartStats(values(second_lines), platform);
    EXPECT_EQ(CurrentStats(), first);
    EXPECT_EQ(second_lines, (std::vector<std::string>{"stats already started"}));

    SetLastDownloadError("File Corrupt");
    EXPECT_EQ(LastDownloadError(), "File Corrupt");
    EXPECT_TRUE(PostLaunchIfReady());
    // The launch stat goes out once; the call above has already used it up.
    EXPECT_FALSE(PostLaunch(true));
    PostStats({Stat("mi_license_agreed"), Stat("mi_license_agreed")});
    StopStats();
    // Read right after the stop, so StopStats must have sent what was queued. The three posts are
    // the launch and two equal stats, which are not merged.
    EXPECT_EQ(net->Urls(), (std::vector<std::string>{"GET https://cloud.test/api/getcountryforip",
                                                     "POST https://cloud.test/nm3/stats/unified_install_stats",
                                                     "POST https://cloud.test/nm3/stats/unified_install_stats",
                                                     "POST https://cloud.test/nm3/stats/unified_install_stats"}));
    // After the stop a stat is not queued; it leaves a line in the first log.
    PostStat(Stat("mi_download_completed"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(first_lines.back(), "the stats sender has stopped; a stat is dropped");
}

}  // namespace
}  // namespace nmb
