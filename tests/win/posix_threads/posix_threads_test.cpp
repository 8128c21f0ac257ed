// The C++ runtime on top of the program's own POSIX thread calls
// (src/win/posix_threads.cpp, linked into this program as into the installer, so
// no winpthread is linked here either): thread_local variables and their
// destructors, exceptions on many threads at once, function-local statics
// initialised while other threads wait, and the calls themselves. Without
// googletest: it waits on std::condition_variable, which needs winpthread.
#include <windows.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/thread.hpp"

namespace nmb {
namespace {

std::atomic<int> g_failures{0};

void Check(bool ok, const char* what, int line) {
    if (ok) return;
    g_failures.fetch_add(1);
    std::fprintf(stderr, "posix_threads_test.cpp:%d: failed: %s\n", line, what);
}

#define EXPECT_TRUE(x) Check(static_cast<bool>(x), #x, __LINE__)
#define EXPECT_EQ(a, b) Check((a) == (b), #a " == " #b, __LINE__)
#define ASSERT_TRUE(x) EXPECT_TRUE(x)
#define ASSERT_EQ(a, b) EXPECT_EQ(a, b)

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kDeadline = 30s;

void RunOnThreads(int count, const std::function<void(int)>& body) {
    std::vector<Thread> threads;
    for (int i = 0; i < count; ++i) {
        auto started = Thread::Start([&body, i] { body(i); });
        EXPECT_TRUE(started.has_value());
        if (started) threads.push_back(std::move(*started));
    }
    for (Thread& thread : threads) EXPECT_TRUE(thread.join().has_value());
}

std::atomic<int> g_destroyed{0};

struct Counted {
    int value = 0;
    ~Counted() { g_destroyed.fetch_add(value); }
};

thread_local Counted t_counted;
thread_local int t_plain = 0;

__attribute__((noinline)) int& Plain() { return t_plain; }

void RuntimeThreads_ThreadLocalsArePerThreadAndDestroyedWhenTheirThreadEnds() {
    g_destroyed = 0;
    std::atomic<int> own_values{0};
    RunOnThreads(6, [&](int i) {
        t_counted.value = i + 1;
        Plain() = 100 + i;
        for (int round = 0; round < 1000; ++round) {
            if (Plain() != 100 + i || t_counted.value != i + 1) return;
        }
        own_values.fetch_add(1);
    });
    EXPECT_EQ(own_values.load(), 6);
    // Every thread's destructor ran, with that thread's value: 1 + 2 + ... + 6.
    EXPECT_EQ(g_destroyed.load(), 21);
}

void RuntimeThreads_ReadingAThreadLocalKeepsTheLastError() {
    RunOnThreads(1, [](int) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        Plain() = 7;  // the thread's first use: its storage is made here
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        ::SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_EQ(Plain(), 7);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
}

void RuntimeThreads_ExceptionsOnManyThreadsAtOnceEachCatchTheirOwn() {
    std::atomic<int> caught{0};
    RunOnThreads(8, [&](int i) {
        for (int round = 0; round < 200; ++round) {
            const std::string mine = "thread " + std::to_string(i) + " round " + std::to_string(round);
            try {
                try {
                    throw std::runtime_error(mine);
                } catch (const std::exception&) {
                    std::exception_ptr inner = std::current_exception();
                    std::rethrow_exception(inner);
                }
            } catch (const std::runtime_error& error) {
                if (error.what() != mine) return;
            }
        }
        caught.fetch_add(1);
    });
    EXPECT_EQ(caught.load(), 8);
}

std::atomic<int> g_arrived{0};
std::atomic<int> g_constructed{0};

int Inner() {
    static const int inner = 5;
    return inner;
}

struct Slow {
    int value;
    Slow() {
        // The others are on their way into the same initialisation and wait for it.
        const SteadyClock::time_point deadline = SteadyClock::now() + kDeadline;
        while (g_arrived.load() < 8 && SteadyClock::now() < deadline) ::SwitchToThread();
        g_constructed.fetch_add(1);
        value = 37 + Inner();  // a static initialised inside another's initialisation
    }
};

const Slow& Shared() {
    static const Slow shared;
    return shared;
}

void RuntimeThreads_AStaticIsInitialisedOnceWhileOtherThreadsWaitForIt() {
    std::atomic<int> saw{0};
    RunOnThreads(8, [&](int) {
        g_arrived.fetch_add(1);
        if (Shared().value == 42) saw.fetch_add(1);
    });
    EXPECT_EQ(g_constructed.load(), 1);
    EXPECT_EQ(saw.load(), 8);
}

// The calls as the runtime makes them, for what the cases above may not reach.
void RuntimeThreads_TheCallsThemselves() {
    // A static recursive mutex: its owner may hold it again; others wait.
    static pthread_mutex_t recursive = PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
    static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    ASSERT_EQ(pthread_mutex_lock(&recursive), 0);
    ASSERT_EQ(pthread_mutex_lock(&recursive), 0);
    std::atomic<bool> other_held{false};
    bool go = false;
    auto other = Thread::Start([&] {
        pthread_mutex_lock(&recursive);
        other_held = true;
        go = true;
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&recursive);
    });
    EXPECT_TRUE(other.has_value());
    if (!other) return;
    // A wait releases both holds, so the other thread gets in, and gives both back.
    while (!go) EXPECT_EQ(pthread_cond_wait(&changed, &recursive), 0);
    EXPECT_TRUE(other_held.load());
    ASSERT_EQ(pthread_mutex_unlock(&recursive), 0);
    ASSERT_EQ(pthread_mutex_unlock(&recursive), 0);
    other->join();

    // A mutex made by pthread_mutex_init excludes, and can be destroyed and made again.
    pthread_mutex_t plain;
    ASSERT_EQ(pthread_mutex_init(&plain, nullptr), 0);
    long long total = 0;
    RunOnThreads(4, [&](int) {
        for (int i = 0; i < 10000; ++i) {
            pthread_mutex_lock(&plain);
            ++total;
            pthread_mutex_unlock(&plain);
        }
    });
    EXPECT_EQ(total, 40000);
    EXPECT_EQ(pthread_mutex_destroy(&plain), 0);
    EXPECT_EQ(pthread_mutex_init(&plain, nullptr), 0);
    EXPECT_EQ(pthread_mutex_lock(&plain), 0);
    EXPECT_EQ(pthread_mutex_unlock(&plain), 0);
    EXPECT_EQ(pthread_mutex_destroy(&plain), 0);

    // pthread_once: one run among racing threads, all return after it.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    static std::atomic<int> runs{0};
    static std::atomic<bool> finished{false};
    std::atomic<int> after{0};
    RunOnThreads(8, [&](int) {
        pthread_once(&once, [] {
            runs.fetch_add(1);
            finished = true;
        });
        if (finished.load()) after.fetch_add(1);
    });
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(after.load(), 8);

    // A key: per-thread values, the destructor for a thread's non-null value at its end.
    static std::atomic<int> destroyed{0};
    pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key, [](void* value) { destroyed.fetch_add(*static_cast<int*>(value)); }), 0);
    static int values[3] = {1, 10, 100};
    RunOnThreads(3, [&](int i) {
        EXPECT_EQ(pthread_getspecific(key), nullptr);
        EXPECT_EQ(pthread_setspecific(key, &values[i]), 0);
        EXPECT_EQ(pthread_getspecific(key), &values[i]);
    });
    RunOnThreads(1, [&](int) {
        pthread_setspecific(key, &values[0]);
        pthread_setspecific(key, nullptr);  // nothing left to destroy
    });
    EXPECT_EQ(destroyed.load(), 111);
    EXPECT_EQ(pthread_key_delete(key), 0);
}

}  // namespace
}  // namespace nmb

int main() {
    using namespace nmb;
    const std::pair<const char*, void (*)()> cases[] = {
        {"ThreadLocalsArePerThreadAndDestroyedWhenTheirThreadEnds", RuntimeThreads_ThreadLocalsArePerThreadAndDestroyedWhenTheirThreadEnds},
        {"ReadingAThreadLocalKeepsTheLastError", RuntimeThreads_ReadingAThreadLocalKeepsTheLastError},
        {"ExceptionsOnManyThreadsAtOnceEachCatchTheirOwn", RuntimeThreads_ExceptionsOnManyThreadsAtOnceEachCatchTheirOwn},
        {"AStaticIsInitialisedOnceWhileOtherThreadsWaitForIt", RuntimeThreads_AStaticIsInitialisedOnceWhileOtherThreadsWaitForIt},
        {"TheCallsThemselves", RuntimeThreads_TheCallsThemselves},
    };
    for (const auto& [name, run] : cases) {
        const int before = g_failures.load();
        run();
        std::printf("%s %s\n", g_failures.load() == before ? "ok    " : "FAILED", name);
    }
    return g_failures.load() == 0 ? 0 : 1;
}
