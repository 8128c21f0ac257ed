#include "ui/progress.hpp"

#include <gtest/gtest.h>

namespace nmb {
namespace {

TEST(ProgressEstimator, RestartsOnANewTotal) {
    ProgressEstimator p;
    p.Restart(0, 0);
    p.Observe(100, 1000);  // the first job's total arrives
    EXPECT_EQ(p, (ProgressEstimator{100, 100, 240, false, 1000}));
    p.Tick(100 + 5000, 1000000);
    EXPECT_NE(p.seconds_left, 240u);
    p.Observe(6000, 1000);  // same total: no restart
    EXPECT_NE(p.seconds_left, 240u);
    p.Observe(0, 2000);  // the next job
    EXPECT_EQ(p, (ProgressEstimator{0, 0, 240, false, 2000}));
    EXPECT_EQ(MinutesLeft(p.seconds_left), 4u);
}

TEST(ProgressEstimator, Ticks) {
    struct Case {
        std::uint64_t sample, previous, done, total;
        std::uint64_t seconds_after;
        bool stalled;
        std::uint64_t sample_after;
    } cases[] = {
        // 5000 bytes in 5 s = 1000 B/s; 90000 left = 90 s.
        {0, 0, 5000, 95000, 90, false, 5000},
        // Nothing new: stalled, the estimate stays.
        {5000, 5000, 5000, 95000, 240, true, 5000},
        // Under one byte per second: no new estimate, but not stalled either.
        {5000, 5000, 5004, 95000, 240, false, 5000},
        // Five bytes in five seconds is exactly one per second.
        {5000, 5000, 5005, 5015, 10, false, 5005},
        // Done above total: nothing left.
        {0, 0, 6000, 5000, 0, false, 6000},
        // Done went back (a restarted job under the same total): rate counts as 0.
        {9000, 9000, 100, 95000, 240, false, 9000},
        // One byte per second towards a total near the top of the range saturates.
        {0, 0, 5, UINT64_MAX, UINT64_MAX, false, 5},
    };
    for (const Case& c : cases) {
        ProgressEstimator p{c.sample, c.previous, 240, false, c.total};
        p.Tick(c.done, c.total);
        EXPECT_EQ(p.seconds_left, c.seconds_after) << c.done;
        EXPECT_EQ(p.stalled, c.stalled) << c.done;
        EXPECT_EQ(p.last_sample, c.sample_after) << c.done;
        EXPECT_EQ(p.previous_tick, c.done);
    }
}

TEST(ProgressEstimator, MinutesShown) {
    EXPECT_EQ(MinutesLeft(0), 1u);
    EXPECT_EQ(MinutesLeft(30), 1u);
    EXPECT_EQ(MinutesLeft(59), 1u);
    EXPECT_EQ(MinutesLeft(60), 1u);
    EXPECT_EQ(MinutesLeft(90), 1u);
    EXPECT_EQ(MinutesLeft(120), 2u);
    EXPECT_EQ(MinutesLeft(240), 4u);
    EXPECT_EQ(MinutesLeft(UINT64_MAX), UINT64_MAX / 60);
}

}  // namespace
}  // namespace nmb
