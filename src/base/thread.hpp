// Threads and locks for every unit. One interface with two implementations,
// chosen by the build: Win32 in the Windows build (CreateThread, slim
// reader/writer locks, condition variables, one-time initialisation; in
// src/win/base/thread.cpp), so that the program links none of the C++ runtime's
// thread support, and the standard library in the native build
// (thread_standard.cpp). A thread that cannot start is an error text, never an
// exception.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "base/clock.hpp"

#if defined(_WIN32) && !NMB_WIN32_THREADS
#error "the Windows build implements base/thread.hpp with Win32 (NMB_WIN32_THREADS, set by nmb_base)"
#endif
#if !NMB_WIN32_THREADS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace nmb {

// An exclusive lock. Not recursive; never copied or moved while in use. A
// global one needs no construction at run time.
class Lock {
public:
    constexpr Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock();
    void unlock();

private:
    friend class Condition;
#if NMB_WIN32_THREADS
    void* native_ = nullptr;  // an SRWLOCK
#else
    std::mutex native_;
#endif
};

// Holds a Lock for its scope.
class Locked {
public:
    explicit Locked(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~Locked() { lock_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Lock& lock_;
};

// Waits on a held Lock: each wait releases it while waiting and holds it again
// on return. A wait may also end without a notify, so callers wait for a
// condition (the forms with `ready`).
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void wait(Lock& held);
    // False when `limit` has passed.
    bool wait_for(Lock& held, std::chrono::milliseconds limit);

    template <class Ready>
    void wait(Lock& held, Ready ready) {
        while (!ready()) wait(held);
    }
    // Waits until ready() or until `limit` has passed; what ready() says then.
    template <class Ready>
    bool wait_for(Lock& held, std::chrono::milliseconds limit, Ready ready) {
        const SteadyClock::time_point deadline = SteadyClock::now() + limit;
        while (!ready()) {
            const SteadyClock::duration left = deadline - SteadyClock::now();
            if (left <= SteadyClock::duration::zero()) return ready();
            wait_for(held, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        return true;
    }

    void notify_all();
    void notify_one();

private:
#if NMB_WIN32_THREADS
    void* native_ = nullptr;  // a CONDITION_VARIABLE
#else
    std::condition_variable native_;
#endif
};

// A thread running `body`. Joined when released unless detached; a body that
// lets an exception out ends the program (std::terminate), as with std::thread.
class Thread {
public:
    // A stack of 64 KiB: enough for a thread that calls no deep library code
    // (posting messages, the run log).
    static constexpr std::size_t kSmallStack = 64 * 1024;

    // `stack_bytes` reserves that much stack for the thread instead of the
    // program's default (1 MiB on Windows); 0: the default. The native build
    // keeps the default whatever it is asked.
    static std::expected<Thread, std::string> Start(std::function<void()> body, std::size_t stack_bytes = 0);

    Thread() = default;
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread();

    bool joinable() const;
    // Waits for the thread to end. An error when it cannot be waited for (the
    // thread itself asks); the thread is then left as it is.
    std::expected<void, std::string> join();
    // Lets the thread run on alone.
    void detach();

private:
#if NMB_WIN32_THREADS
    void* handle_ = nullptr;  // the thread's HANDLE
#else
    std::thread native_;
#endif
};

// Runs a body once per process however many threads ask at the same time; the
// others wait until it has run. The body must not throw.
class Once {
public:
    constexpr Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    template <class Body>
    void Run(Body body) {
        RunWith([](void* context) { (*static_cast<Body*>(context))(); }, &body);
    }

private:
    void RunWith(void (*call)(void*), void* context);
#if NMB_WIN32_THREADS
    void* native_ = nullptr;  // an INIT_ONCE
#else
    std::once_flag native_;
#endif
};

}  // namespace nmb
