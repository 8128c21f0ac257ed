// Threads and locks straight from Win32 (CreateThread, slim reader/writer locks and
// condition variables). They report a thread that cannot start as an error text
// instead of an exception, and pull in nothing of the C++ runtime's thread support.
#pragma once

#include <windows.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "win/base/handle.hpp"

namespace nmb::win {

// An exclusive lock. Not recursive; never copied or moved while in use.
class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() { ::AcquireSRWLockExclusive(&lock_); }
    void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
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

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Releases the held lock while waiting and holds it again on return.
    template <class Ready>
    void wait(Lock& held, Ready ready) {
        while (!ready()) ::SleepConditionVariableSRW(&condition_, held.native(), INFINITE, 0);
    }
    void notify_all() { ::WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

// A thread running `body`; joined when released.
class Thread {
public:
    // "CreateThread failed: os error {}" when it cannot be started. `stack_bytes`
    // reserves that much stack instead of the program's default (1 MiB); 0: the default.
    static std::expected<Thread, std::string> Start(std::function<void()> body, std::size_t stack_bytes = 0);

    Thread() = default;
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread() { join(); }
    void join();

private:
    UniqueHandle handle_;
};

}  // namespace nmb::win
