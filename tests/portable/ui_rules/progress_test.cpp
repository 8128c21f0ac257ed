#include "ui/progress.hpp"

#include <gtest/gtest.h>

#include "look/strings.hpp"

namespace nmb {
namespace {

using Minutes = std::optional<std::uint64_t>;

// Ticks once a second at the given bytes, all against one total; gives the
// minutes shown after each tick.
std::vector<Minutes> TickAll(ProgressEstimator& p, std::uint64_t total, const std::vector<std::uint64_t>& done) {
    std::vector<Minutes> shown;
    for (std::uint64_t d : done) {
        p.Tick(d, total);
        shown.push_back(p.minutes_left());
    }
    return shown;
}

TEST(ProgressEstimator, CalculatesUntilARateIsMeasuredOverAFewSeconds) {
    // 1000 bytes a second towards 600000: 600 s, 10 minutes, from the sixth sample on.
    ProgressEstimator p;
    std::vector<std::uint64_t> done;
    for (std::uint64_t s = 0; s <= 7; ++s) done.push_back(s * 1000);
    const std::vector<Minutes> shown = TickAll(p, 600000, done);
    for (std::size_t i = 0; i < kRateTicks; ++i) EXPECT_EQ(shown[i], std::nullopt) << i;
    EXPECT_EQ(shown[kRateTicks], Minutes(10));
    EXPECT_EQ(shown.back(), Minutes(10));

    // Nothing ever moved: still calculating, however long it has been.
    ProgressEstimator still;
    EXPECT_EQ(TickAll(still, 600000, std::vector<std::uint64_t>(20, 4096)).back(), std::nullopt);
    // A total not known yet: nothing to estimate.
    ProgressEstimator unknown;
    EXPECT_EQ(TickAll(unknown, 0, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}).back(), std::nullopt);
}

TEST(ProgressEstimator, ANewTotalOrBytesGoingBackMeasureAnew) {
    ProgressEstimator p;
    TickAll(p, 600000, {0, 1000, 2000, 3000, 4000, 5000, 6000});
    ASSERT_NE(p.minutes_left(), std::nullopt);
    p.Observe(6000, 600000);  // same total: kept
    EXPECT_NE(p.minutes_left(), std::nullopt);
    p.Observe(6000, 900000);  // the image bundle's total became known
    EXPECT_EQ(p.minutes_left(), std::nullopt);

    ProgressEstimator q;
    TickAll(q, 600000, {0, 1000, 2000, 3000, 4000, 5000, 6000});
    q.Tick(0, 600000);  // a pass started over from an empty file
    EXPECT_EQ(q.minutes_left(), std::nullopt);

    ProgressEstimator restarted = q;
    restarted.Restart();
    EXPECT_EQ(restarted, ProgressEstimator{});
}

TEST(ProgressEstimator, MinutesDoNotClimbOnNoise) {
    // A wobbling rate around 1000 B/s (a 10 s window smooths it) towards 20 minutes.
    ProgressEstimator p;
    std::vector<std::uint64_t> done;
    std::uint64_t d = 0;
    for (int s = 0; s < 60; ++s) {
        done.push_back(d);
        d += s % 2 ? 1300 : 700;
    }
    const std::vector<Minutes> shown = TickAll(p, 1'200'000, done);
    for (std::size_t i = kRateTicks + 1; i < shown.size(); ++i) {
        ASSERT_TRUE(shown[i]);
        EXPECT_LE(*shown[i], *shown[i - 1]) << "tick " << i;
    }
    // A stall keeps the minutes (the title says it waits), and the same rate
    // after it gives the same estimate as before it.
    p.Tick(d, 1'200'000);  // the bytes of the last second
    const Minutes before = p.minutes_left();
    for (int s = 0; s < 15; ++s) p.Tick(d, 1'200'000);
    EXPECT_EQ(p.minutes_left(), before);
    for (int s = 0; s < 12; ++s) {
        d += s % 2 ? 1300 : 700;
        p.Tick(d, 1'200'000);
        ASSERT_TRUE(p.minutes_left());
        EXPECT_LE(*p.minutes_left(), *before) << "second " << s << " after the stall";
    }
}

TEST(ProgressEstimator, WholeMinutesAndWhenAnEstimateReplacesTheShownOne) {
    const std::pair<std::uint64_t, std::uint64_t> minutes[] = {
        {0, 1}, {1, 1}, {59, 1}, {60, 1}, {61, 2}, {120, 2}, {121, 3}, {600, 10},
    };
    for (auto [seconds, m] : minutes) EXPECT_EQ(WholeMinutes(seconds), m) << seconds;

    struct Case {
        std::uint64_t shown, estimate;
        bool replaces;
    } cases[] = {
        {10, 9, true},    // down: always
        {10, 10, true},   // the same
        {10, 12, false},  // up within the wobble
        {10, 13, true},   // up by more than a quarter and a minute: the transfer slowed
        {1, 2, false},    // a minute up is noise
        {1, 3, true},
        {40, 49, false},
        {40, 51, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplacesShownMinutes(c.shown, c.estimate), c.replaces) << c.shown << " " << c.estimate;
}

TEST(ProgressTexts, TitleAndDetailMessages) {
    struct Title {
        Stage stage;
        DownloadWait waiting;
        std::size_t message;
    } titles[] = {
        {Stage::Checking, DownloadWait::Connection, 13},  // the checks run no download
        {Stage::Downloading, DownloadWait::None, 14},
        {Stage::Downloading, DownloadWait::Connection, 15},
        {Stage::Downloading, DownloadWait::Server, kMessageRetrying},
        {Stage::HandedOff, DownloadWait::None, 14},
    };
    for (const Title& t : titles) {
        EXPECT_EQ(DownloadTitleMessage(t.stage, t.waiting), t.message) << StageName(t.stage) << " "
                                                                         << DownloadWaitName(t.waiting);
    }

    struct Detail {
        std::uint64_t done, total;
        Minutes minutes;
        std::size_t message;
    } details[] = {
        {0, 0, std::nullopt, 16},
        {4096, 0, Minutes(3), 16},   // the total is not known yet
        {0, 9000, Minutes(3), 16},   // nothing arrived yet
        {4096, 9000, std::nullopt, kMessageCalculatingTimeLeft},
        {4096, 9000, Minutes(1), kMessageOneMinuteLeft},
        {4096, 9000, Minutes(2), 17},
    };
    for (const Detail& d : details) {
        EXPECT_EQ(DownloadDetailMessage(d.done, d.total, d.minutes), d.message) << d.done << " " << d.total;
    }
}

}  // namespace
}  // namespace nmb
