#include "win/base/thread.hpp"

#include <utility>

#include "win/base/error.hpp"

namespace nmb::win {

namespace {

DWORD WINAPI RunBody(void* parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

}  // namespace

std::expected<Thread, std::string> Thread::Start(std::function<void()> body, std::size_t stack_bytes) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    HANDLE handle = ::CreateThread(nullptr, stack_bytes, RunBody, owned.get(),
                                   stack_bytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (!handle) return std::unexpected(LastOsErrorText("CreateThread"));
    owned.release();  // the thread owns it now
    Thread thread;
    thread.handle_.reset(handle);
    return thread;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

void Thread::join() {
    if (!handle_) return;
    ::WaitForSingleObject(handle_.get(), INFINITE);
    handle_.reset();
}

}  // namespace nmb::win
