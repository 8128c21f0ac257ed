#include "win/base/pool.hpp"

#include <gtest/gtest.h>

#include "base/thread.hpp"

namespace nmb::win {
namespace {

// Each submission runs the body once, and releasing the work waits for all of
// them, those still queued included.
TEST(PoolWork, ReleasingWaitsForEverySubmittedRun) {
    Lock lock;
    int runs = 0;
    {
        auto work = PoolWork::Create([&] {
            Locked held(lock);
            ++runs;
        });
        ASSERT_TRUE(work) << work.error();
        for (int i = 0; i < 3; ++i) work->Submit();
    }
    Locked held(lock);
    EXPECT_EQ(runs, 3);
}

// A run that is still going when the work is released is waited for: nothing
// it uses may go before it has returned.
TEST(PoolWork, ReleasingWaitsForARunStillGoing) {
    Lock lock;
    Condition changed;
    bool started = false, open = false, ended = false, ended_when_released = false;
    auto work = PoolWork::Create([&] {
        Locked held(lock);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        ended = true;
    });
    ASSERT_TRUE(work) << work.error();
    work->Submit();
    {
        Locked held(lock);
        changed.wait(lock, [&] { return started; });
    }
    auto releaser = Thread::Start([&] {
        *work = PoolWork();
        Locked held(lock);
        ended_when_released = ended;
    });
    ASSERT_TRUE(releaser) << releaser.error();
    {
        Locked held(lock);
        open = true;
    }
    changed.notify_all();
    ASSERT_TRUE(releaser->join());
    EXPECT_TRUE(ended_when_released);
}

TEST(RunOnPool, RunsTheBodyOnAnotherThread) {
    Lock lock;
    Condition changed;
    DWORD ran_on = 0;
    ASSERT_TRUE(RunOnPool([&] {
        Locked held(lock);
        ran_on = ::GetCurrentThreadId();
        changed.notify_all();
    }));
    Locked held(lock);
    changed.wait(lock, [&] { return ran_on != 0; });
    EXPECT_NE(ran_on, ::GetCurrentThreadId());
}

}  // namespace
}  // namespace nmb::win
