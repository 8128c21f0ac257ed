// MD5 and SHA-256 of files through CNG, streamed through one 1 MiB buffer, and
// the same digest fed piece by piece while a download writes its file (hashed on
// a thread of its own, so that hashing overlaps with receiving).
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/digest_types.hpp"
#include "win/base/handle.hpp"
#include "base/thread.hpp"
#include "win/base/pool.hpp"

namespace nmb::win {

struct AlgorithmTraits {
    using type = BCRYPT_ALG_HANDLE;
    static type invalid() { return nullptr; }
    static void close(type h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
    using type = BCRYPT_HASH_HANDLE;
    static type invalid() { return nullptr; }
    static void close(type h) { ::BCryptDestroyHash(h); }
};

// One CNG hash object and its provider. Errors are "{call} failed: NTSTATUS {:#x}".
class Digest {
public:
    static std::expected<Digest, std::string> Start(DigestKind kind);

    std::expected<void, std::string> update(std::span<const std::uint8_t> bytes);
    // Feeds the handle's content from its current position to the end of the
    // file and leaves the position there; a failed read gives its system text.
    std::expected<void, std::string> update_from(HANDLE file);
    // Lowercase hex of everything fed so far; the object can take more
    // afterwards (a copy is finished, not the object itself).
    std::expected<std::string, std::string> current() const;
    // Lowercase hex of everything fed; the object takes nothing more afterwards.
    std::expected<std::string, std::string> finish();

private:
    Digest(DigestKind kind) : kind_(kind) {}

    DigestKind kind_;
    // The provider is declared first so that the hash object goes before it.
    Unique<AlgorithmTraits> provider_;
    Unique<HashTraits> hash_;
};

// A running digest fed on one thread and computed on another: update() copies the
// bytes into one of a few buffers (kBuffers x kBufferBytes together) and returns,
// waiting only while every buffer is still being hashed. The first failure of the
// hashing comes back from the next update() or current().
// The hashing runs on a worker of the process's thread pool, asked for when a
// buffer is handed over and none is at work, and given back as soon as every
// buffer is hashed: it takes the worker the download's proxy lookup left idle,
// and WinHTTP's own work can take it back, instead of each starting a thread
// (under Wine every thread keeps about 1 MiB of its stack resident, and the
// first one to end loads more libraries). When the work cannot be set up it
// hashes on the caller's thread, as Digest does.
// Two 128 KiB buffers measured as fast as three (and as three of 256 KiB),
// while 64 KiB ones, handed over for every piece the download writes, were
// slower.
class OverlappedDigest {
public:
    static constexpr std::size_t kBuffers = 2;
    static constexpr std::size_t kBufferBytes = 128 * 1024;

    static std::unique_ptr<OverlappedDigest> Start(Digest digest);
    ~OverlappedDigest();
    OverlappedDigest(const OverlappedDigest&) = delete;
    OverlappedDigest& operator=(const OverlappedDigest&) = delete;

    std::expected<void, std::string> update(std::span<const std::uint8_t> bytes);
    // Waits until everything fed is hashed; lowercase hex of it. Feeding may go on.
    std::expected<std::string, std::string> current();
    // Whether pool workers hash (else the caller's thread does).
    bool threaded() const { return static_cast<bool>(worker_); }

private:
    explicit OverlappedDigest(Digest digest) : digest_(std::move(digest)) {}
    void Run();
    void HandOver();
    std::expected<void, std::string> Failure();

    Digest digest_;
    std::unique_ptr<std::uint8_t[]> buffers_[kBuffers];
    std::size_t sizes_[kBuffers] = {};
    // Guarded by lock_: the oldest buffer handed over, how many are handed over
    // (the worker hashes the oldest), the first hashing error, and whether a run
    // is submitted that has not yet found every buffer hashed.
    Lock lock_;
    Condition changed_;
    std::size_t first_ = 0;
    std::size_t handed_ = 0;
    std::optional<std::string> error_;
    bool running_ = false;
    // The caller's buffer being filled, not handed over yet.
    bool filling_ = false;
    std::size_t fill_index_ = 0;
    std::size_t fill_size_ = 0;
    PoolWork worker_;  // none: hashed on the caller's thread
};

// Hashes from the handle's current position to the end of the file and leaves
// the position there; the handle stays open. Gives lowercase hex, or
// "{call} failed: NTSTATUS {:#x}" / the system text of a failed read.
std::expected<std::string, std::string> file_digest(DigestKind kind, HANDLE file);

// Opens `path` for reading with full sharing (links followed), hashes it and
// compares the text exactly. Errors are the system text of the open or the
// file_digest error, without the path (callers add it).
std::expected<bool, std::string> file_matches(std::string_view path, DigestKind kind, std::string_view expected);

}  // namespace nmb::win
