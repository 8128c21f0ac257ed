// base/thread.hpp with Win32: CreateThread, slim reader/writer locks, condition
// variables and one-time initialisation. Nothing of the C++ runtime's thread
// support (std::thread, std::mutex, std::system_error) is linked for them.
#include "base/thread.hpp"

#include <windows.h>

#include <memory>
#include <utility>

#include "win/base/error.hpp"

namespace nmb {

namespace {

// The opaque slots of the header hold the Win32 objects, each one pointer wide.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*) &&
              sizeof(INIT_ONCE) == sizeof(void*));

SRWLOCK* Native(void** slot) { return reinterpret_cast<SRWLOCK*>(slot); }

void RunBody(std::function<void()>& body) noexcept { body(); }

// Owns the function from here on. It is destroyed before the thread ends, so whoever joins finds
// its captures already gone.
DWORD WINAPI ThreadStart(void* parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    RunBody(*body);
    return 0;
}

// Returning TRUE marks the initialisation done; FALSE would let a later caller run it again.
BOOL CALLBACK RunOnce(INIT_ONCE*, void* parameter, void**) {
    auto* run = static_cast<std::pair<void (*)(void*), void*>*>(parameter);
    run->first(run->second);
    return TRUE;
}

}  // namespace

void Lock::lock() { ::AcquireSRWLockExclusive(Native(&native_)); }
void Lock::unlock() { ::ReleaseSRWLockExclusive(Native(&native_)); }

// May also return without a notification, so callers test their condition again in a loop. The
// lock must be held exclusively, as the flags of 0 say.
void Condition::wait(Lock& held) {
    ::SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&native_), Native(&held.native_), INFINITE, 0);
}

// Gives false when the limit passes. A limit of -5 becomes 0; 5,000,000,000 ms becomes
// 4,294,967,294, since the next value would mean no limit at all.
bool Condition::wait_for(Lock& held, std::chrono::milliseconds limit) {
    const auto count = limit.count();
    // INFINITE is one more than the longest finite wait.
    const DWORD ms = count <= 0 ? 0 : count >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(count);
    return ::SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&native_), Native(&held.native_), ms,
                                       0) != 0;
}

// Wakes are not stored: with no thread waiting this does nothing, so the state waited for must be
// changed under the lock.
void Condition::notify_all() { ::WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&native_)); }
void Condition::notify_one() { ::WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&native_)); }

std::expected<Thread, std::string> Thread::Start(std::function<void()> body, std::size_t stack_bytes) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // Without the reservation flag stack_bytes would set the memory committed at the start, not
    // the size reserved.
    HANDLE handle = ::CreateThread(nullptr, stack_bytes, ThreadStart, owned.get(),
                                   stack_bytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (!handle) return std::unexpected(win::LastOsErrorText("CreateThread"));
    owned.release();  // the thread owns it now
    Thread thread;
    thread.handle_ = handle;
    return thread;
}

Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        this->~Thread();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Thread::~Thread() {
    if (!handle_) return;
    // Released by the thread itself, which cannot wait for its own end: detached.
    if (::GetThreadId(handle_) != ::GetCurrentThreadId()) ::WaitForSingleObject(handle_, INFINITE);
    ::CloseHandle(std::exchange(handle_, nullptr));
}

bool Thread::joinable() const { return handle_ != nullptr; }

// Joining twice or joining an empty Thread succeeds at once. Both errors leave the handle in
// place, so the object still refers to its thread.
std::expected<void, std::string> Thread::join() {
    if (!handle_) return {};
    if (::GetThreadId(handle_) == ::GetCurrentThreadId()) {
        return std::unexpected(std::string("a thread cannot wait for its own end"));
    }
    if (::WaitForSingleObject(handle_, INFINITE) == WAIT_FAILED) {
        return std::unexpected(win::LastOsErrorText("WaitForSingleObject"));
    }
    ::CloseHandle(std::exchange(handle_, nullptr));
    return {};
}

// Closing the handle does not stop the thread, which owns its function and needs nothing from this
// object.
void Thread::detach() {
    if (handle_) ::CloseHandle(std::exchange(handle_, nullptr));
}

// Concurrent callers wait until the first one's call has finished. The pair can live on this stack
// because the callback has returned before InitOnceExecuteOnce does.
void Once::RunWith(void (*call)(void*), void* context) {
    std::pair<void (*)(void*), void*> run{call, context};
    ::InitOnceExecuteOnce(reinterpret_cast<INIT_ONCE*>(&native_), RunOnce, &run, nullptr);
}

}  // namespace nmb
