// Ownership of Win32 handles: one move-only owner per handle, with a closer per
// handle kind, so that no error path closes anything by hand.
#pragma once

#include <windows.h>

#include <utility>

namespace nmb::win {

// Traits: `type`, `invalid()` and `close(type)`; a value is owned when it
// differs from invalid().
template <class Traits>
class Unique {
public:
    using type = typename Traits::type;

    Unique() = default;
    explicit Unique(type value) : value_(value) {}
    Unique(Unique&& other) noexcept : value_(std::exchange(other.value_, Traits::invalid())) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(std::exchange(other.value_, Traits::invalid()));
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    ~Unique() { reset(); }

    type get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::invalid(); }
    type release() { return std::exchange(value_, Traits::invalid()); }
    void reset(type value = Traits::invalid()) {
        if (value_ != Traits::invalid()) Traits::close(value_);
        value_ = value;
    }

private:
    type value_ = Traits::invalid();
};

// Kernel objects that use NULL for "none" (mutexes, processes, threads, events).
struct KernelHandleTraits {
    using type = HANDLE;
    static type invalid() { return nullptr; }
    static void close(type h) { ::CloseHandle(h); }
};
using UniqueHandle = Unique<KernelHandleTraits>;

// Files and folders: CreateFileW reports failure as INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using type = HANDLE;
    static type invalid() { return INVALID_HANDLE_VALUE; }
    static void close(type h) { ::CloseHandle(h); }
};
using UniqueFile = Unique<FileHandleTraits>;

struct RegKeyTraits {
    using type = HKEY;
    static type invalid() { return nullptr; }
    static void close(type h) { ::RegCloseKey(h); }
};
using UniqueRegKey = Unique<RegKeyTraits>;

}  // namespace nmb::win
