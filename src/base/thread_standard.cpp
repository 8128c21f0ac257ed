// base/thread.hpp and base/clock.hpp with the standard library (the native build).
#include <system_error>
#include <utility>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/thread.hpp"

namespace nmb {

// Expresses the standard clock's time since its epoch in this clock's own duration; duration_cast
// cuts off whatever is finer than that unit.
SteadyClock::time_point SteadyClock::now() noexcept {
    return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

void Lock::lock() { native_.lock(); }
void Lock::unlock() { native_.unlock(); }

void Condition::wait(Lock& held) {
    // The caller already holds the mutex, so it is adopted rather than locked again. The release()
    // at the end hands it back still locked; without it the destructor would unlock a mutex the
    // caller counts as held.
    std::unique_lock<std::mutex> lock(held.native_, std::adopt_lock);
    native_.wait(lock);
    lock.release();
}

bool Condition::wait_for(Lock& held, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(held.native_, std::adopt_lock);
    // A spurious wake-up also reports no_timeout, so true does not prove that there was a notify.
    const bool woken = native_.wait_for(lock, limit) == std::cv_status::no_timeout;
    lock.release();
    return woken;
}

void Condition::notify_all() { native_.notify_all(); }
void Condition::notify_one() { native_.notify_one(); }

std::expected<Thread, std::string> Thread::Start(std::function<void()> body, std::size_t) {
    Thread thread;
    try {
        thread.native_ = std::thread([body = std::move(body)]() noexcept { body(); });
    } catch (const std::system_error& error) {
        return std::unexpected(Format("std::thread failed: {}", error.what()));
    }
    return thread;
}

Thread::Thread(Thread&& other) noexcept : native_(std::move(other.native_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        this->~Thread();
        native_ = std::move(other.native_);
    }
    return *this;
}

Thread::~Thread() {
    if (!native_.joinable()) return;
    if (native_.get_id() == std::this_thread::get_id()) {
        native_.detach();  // released by the thread itself, which cannot wait for its own end
    } else {
        native_.join();
    }
}

bool Thread::joinable() const { return native_.joinable(); }

std::expected<void, std::string> Thread::join() {
    // With no thread to wait for this succeeds, so joining a second time does no harm.
    if (!native_.joinable()) return {};
    try {
        // A thread that joins itself makes the standard library throw, which becomes the error
        // text below.
        native_.join();
    } catch (const std::system_error& error) {
        return std::unexpected(Format("std::thread::join failed: {}", error.what()));
    }
    return {};
}

void Thread::detach() {
    if (native_.joinable()) native_.detach();
}

// The context points at a local of Run, which stays valid because call_once runs the body before
// it returns.
void Once::RunWith(void (*call)(void*), void* context) { std::call_once(native_, call, context); }

}  // namespace nmb
