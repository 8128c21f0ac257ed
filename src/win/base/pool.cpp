/*
 * Hands functions to the Windows thread pool through a bare heap address, which the callback
 * itself deletes after a one-time run and PoolWork keeps for repeated runs until its callbacks
 * have finished.
 */
#include "win/base/pool.hpp"

#include <utility>

#include "win/base/error.hpp"

namespace nmb::win {

namespace {

// An exception leaving the body ends the process here, because of noexcept, instead of unwinding
// into the pool.
void RunBody(std::function<void()>& body) noexcept { body(); }

void CALLBACK RunOwned(PTP_CALLBACK_INSTANCE, void* parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    RunBody(*body);
}

void CALLBACK RunHeld(PTP_CALLBACK_INSTANCE, void* parameter, PTP_WORK) {
    RunBody(*static_cast<std::function<void()>*>(parameter));
}

}  // namespace

std::expected<void, std::string> RunOnPool(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // A refused submit never runs the callback, so owned still frees the function.
    if (!::TrySubmitThreadpoolCallback(RunOwned, owned.get(), nullptr)) {
        return std::unexpected(LastOsErrorText("TrySubmitThreadpoolCallback"));
    }
    owned.release();  // the callback owns it now
    return {};
}

std::expected<PoolWork, std::string> PoolWork::Create(std::function<void()> body) {
    PoolWork work;
    work.body_ = std::make_unique<std::function<void()>>(std::move(body));
    work.work_ = ::CreateThreadpoolWork(RunHeld, work.body_.get(), nullptr);
    if (!work.work_) return std::unexpected(LastOsErrorText("CreateThreadpoolWork"));
    return work;
}

void PoolWork::Submit() {
    if (work_) ::SubmitThreadpoolWork(work_);
}

PoolWork::PoolWork(PoolWork&& other) noexcept
    : work_(std::exchange(other.work_, nullptr)), body_(std::move(other.body_)) {}

PoolWork& PoolWork::operator=(PoolWork&& other) noexcept {
    if (this != &other) {
        // Waits for this object's own runs; replacing body_ earlier would free a function still in
        // use.
        Release();
        work_ = std::exchange(other.work_, nullptr);
        body_ = std::move(other.body_);
    }
    return *this;
}

PoolWork::~PoolWork() { Release(); }

// Waits without cancelling (FALSE), so queued runs still happen, and frees the body only after the
// last.
void PoolWork::Release() {
    if (!work_) return;
    ::WaitForThreadpoolWorkCallbacks(work_, FALSE);
    ::CloseThreadpoolWork(std::exchange(work_, nullptr));
    body_.reset();
}

}  // namespace nmb::win
