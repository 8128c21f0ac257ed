// The threads and locks of base/thread.hpp, natively with the standard library
// and under Wine with Win32: the same cases for both implementations.
#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.hpp"

namespace nmb {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when something is broken.
constexpr std::chrono::milliseconds kDeadline = 30s;

std::vector<Thread> StartAll(int count, const std::function<void()>& body) {
    std::vector<Thread> threads;
    for (int i = 0; i < count; ++i) {
        auto started = Thread::Start(body);
        EXPECT_TRUE(started.has_value()) << started.error();
        if (started) threads.push_back(std::move(*started));
    }
    return threads;
}

TEST(Lock, KeepsConcurrentUpdatesWhole) {
    Lock lock;
    long long total = 0;
    {
        std::vector<Thread> threads = StartAll(4, [&] {
            for (int i = 0; i < 20000; ++i) {
                Locked held(lock);
                total += 1;
            }
        });
        for (Thread& thread : threads) EXPECT_TRUE(thread.join().has_value());
    }
    EXPECT_EQ(total, 80000);
}

TEST(Condition, WakesEveryWaiterAndTimesOutWithoutANotify) {
    Lock lock;
    Condition changed;
    bool go = false;
    int woken = 0;
    std::vector<Thread> waiters = StartAll(3, [&] {
        Locked held(lock);
        changed.wait(lock, [&] { return go; });
        ++woken;
        changed.notify_all();
    });
    {
        Locked held(lock);
        go = true;
    }
    changed.notify_all();
    {
        Locked held(lock);
        EXPECT_TRUE(changed.wait_for(lock, kDeadline, [&] { return woken == 3; })) << "woken " << woken;
    }
    for (Thread& waiter : waiters) waiter.join();

    // Nobody notifies: the wait ends when its time is up, not before, and says so.
    Locked held(lock);
    const SteadyClock::time_point start = SteadyClock::now();
    EXPECT_FALSE(changed.wait_for(lock, 60ms, [] { return false; }));
    EXPECT_GE(SteadyClock::now() - start, 60ms);
    // A condition that already holds needs no wait at all.
    EXPECT_TRUE(changed.wait_for(lock, 0ms, [] { return true; }));
}

TEST(Once, RunsTheBodyOnceAndEveryCallerSeesItsResult) {
    Once once;
    std::atomic<int> runs{0};
    int value = 0;  // written by the body only; read after Run returns
    std::atomic<int> saw_value{0};
    std::vector<Thread> threads = StartAll(8, [&] {
        once.Run([&] {
            runs.fetch_add(1);
            value = 42;
        });
        if (value == 42) saw_value.fetch_add(1);
    });
    for (Thread& thread : threads) thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(saw_value.load(), 8);
    once.Run([&] { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 1);
}

// Touches `bytes` of stack in one frame, so that a reservation too small for it faults.
int UseStack(std::size_t bytes) {
    std::vector<char> expected(bytes, '\x5a');
    char* area = static_cast<char*>(__builtin_alloca(bytes));
    std::memset(area, 0x5a, bytes);
    return std::memcmp(area, expected.data(), bytes) == 0 ? 1 : 0;
}

TEST(Thread, RunsJoinsDetachesAndCannotWaitForItself) {
    // Joined: the body has run when join returns; a second join has nothing to wait for.
    int ran = 0;
    auto thread = Thread::Start([&] { ran = 1; });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    EXPECT_TRUE(thread->joinable());
    EXPECT_TRUE(thread->join().has_value());
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(thread->joinable());
    EXPECT_TRUE(thread->join().has_value());

    // Detached: it runs on alone to its end.
    auto shared = std::make_shared<std::pair<Lock, Condition>>();
    auto done = std::make_shared<bool>(false);
    auto detached = Thread::Start([shared, done] {
        Locked held(shared->first);
        *done = true;
        shared->second.notify_all();
    });
    ASSERT_TRUE(detached.has_value());
    detached->detach();
    EXPECT_FALSE(detached->joinable());
    {
        Locked held(shared->first);
        EXPECT_TRUE(shared->second.wait_for(shared->first, kDeadline, [&] { return *done; }));
    }

    // A thread that asks to wait for its own end gets an error, not a hang.
    Lock lock;
    Condition stored;
    std::optional<Thread> self;
    std::optional<std::expected<void, std::string>> own_join;
    auto asker = Thread::Start([&] {
        Locked held(lock);
        stored.wait(lock, [&] { return self.has_value(); });
        own_join = self->join();
        stored.notify_all();
    });
    ASSERT_TRUE(asker.has_value());
    {
        Locked held(lock);
        self = std::move(*asker);
        stored.notify_all();
        ASSERT_TRUE(stored.wait_for(lock, kDeadline, [&] { return own_join.has_value(); }));
    }
    EXPECT_FALSE(own_join->has_value());
    EXPECT_TRUE(self->join().has_value());
}

TEST(Thread, ASmallStackHoldsWhatItsThreadsUse) {
    // The small threads (hashing, progress) stay far below this.
    int used = 0;
    auto thread = Thread::Start([&] { used = UseStack(40 * 1024); }, Thread::kSmallStack);
    ASSERT_TRUE(thread.has_value()) << thread.error();
    thread->join();
    EXPECT_EQ(used, 1);
}

TEST(SteadyClock, NeverGoesBackAndCountsRealTime) {
    SteadyClock::time_point last = SteadyClock::now();
    for (int i = 0; i < 100000; ++i) {
        const SteadyClock::time_point now = SteadyClock::now();
        ASSERT_GE(now, last);
        last = now;
    }
    // Counts in the same unit as the standard clock (a wrong scale is off by
    // a factor of a thousand or more).
    Lock lock;
    Condition never;
    Locked held(lock);
    const auto standard_start = std::chrono::steady_clock::now();
    const SteadyClock::time_point start = SteadyClock::now();
    never.wait_for(lock, 50ms, [] { return false; });
    const auto ours = SteadyClock::now() - start;
    const auto standard = std::chrono::steady_clock::now() - standard_start;
    EXPECT_GE(ours, 50ms);
    EXPECT_GT(ours * 2, standard);
    EXPECT_LT(ours, standard * 2);
}

}  // namespace
}  // namespace nmb
