// Work for the process's thread pool. Its workers are shared: one that has
// finished a piece of work and waits for the next takes it, so work done one
// piece after another costs no thread start. That matters under Wine, which
// keeps about 1 MiB of every thread's stack block resident, and of an ended
// thread until the next thread ends.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace nmb::win {

// Runs `body` once on a pool worker and forgets it. A body that never returns
// holds that one worker; the pool starts another for later work. Workers have
// the default stack.
std::expected<void, std::string> RunOnPool(std::function<void()> body);

// A piece of work that pool workers run, once for each Submit; releasing it
// waits until every run has returned (so never from within a run). Creating
// it may fail; submitting it cannot, as nothing is allocated then. Move-only.
class PoolWork {
public:
    static std::expected<PoolWork, std::string> Create(std::function<void()> body);

    PoolWork() = default;
    PoolWork(PoolWork&& other) noexcept;
    PoolWork& operator=(PoolWork&& other) noexcept;
    PoolWork(const PoolWork&) = delete;
    PoolWork& operator=(const PoolWork&) = delete;
    ~PoolWork();

    explicit operator bool() const { return work_ != nullptr; }
    void Submit();

private:
    void Release();
    PTP_WORK work_ = nullptr;
    std::unique_ptr<std::function<void()>> body_;  // where the workers find it
};

}  // namespace nmb::win
