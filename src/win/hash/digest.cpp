/*
 * Computes hex digests through CNG, either in one pass over an open file or piece by piece while
 * the caller is still producing the bytes. For the second use the caller's thread copies bytes
 * into a ring of buffers, and a pool run hashes them in the order they were handed over. The
 * ring's indices, the running flag and the first error are shared under one lock. The hash object
 * itself is used without it, so a digest may be taken only once no buffer is handed over.
 */
#include "win/hash/digest.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "win/base/error.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

namespace {

// An NTSTATUS carries its severity in the top two bits, so as a signed number both warnings
// (0x8...) and errors (0xC...) are negative, while success and informational codes (0x4...) are
// not.
bool Failed(NTSTATUS status) { return static_cast<std::int32_t>(status) < 0; }

constexpr DWORD kBufferSize = 1 << 20;

}  // namespace

std::expected<Digest, std::string> Digest::Start(DigestKind kind) {
    Digest digest(kind);
    BCRYPT_ALG_HANDLE provider = nullptr;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&provider, Wide(DigestAlgorithmName(kind)).c_str(), nullptr, 0);
    if (Failed(status)) return std::unexpected(NtStatusText("BCryptOpenAlgorithmProvider", status));
    digest.provider_.reset(provider);
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Without an object buffer CNG allocates the hash object's memory itself and frees it when the
    // handle is destroyed; without a secret it is a plain hash, not an HMAC.
    status = ::BCryptCreateHash(digest.provider_.get(), &hash, nullptr, 0, nullptr, 0, 0);
    if (Failed(status)) return std::unexpected(NtStatusText("BCryptCreateHash", status));
    digest.hash_.reset(hash);
    return digest;
}

std::expected<void, std::string> Digest::update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // CNG takes a 32-bit length, which a 64-bit span can exceed: 2.5 GiB goes in as 1, 1 and
        // 0.5 GiB.
        ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        // CNG takes a non-const pointer but only reads through it.
        NTSTATUS status = ::BCryptHashData(hash_.get(), const_cast<PUCHAR>(bytes.data()), piece, 0);
        if (Failed(status)) return std::unexpected(NtStatusText("BCryptHashData", status));
        bytes = bytes.subspan(piece);
    }
    return {};
}

std::expected<void, std::string> Digest::update_from(HANDLE file) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBufferSize]);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer.get(), kBufferSize, &got, nullptr)) return std::unexpected(LastSystemErrorText());
        // A successful read of zero bytes is the end of the file.
        if (got == 0) return {};
        if (auto fed = update(std::span<const std::uint8_t>(buffer.get(), got)); !fed) return fed;
    }
}

namespace {

std::expected<std::string, std::string> FinishInto(BCRYPT_HASH_HANDLE hash, DigestKind kind) {
    // Room for the longer SHA-256; an MD5 fills the first 16 bytes, and only `length` bytes are
    // turned into hex.
    std::uint8_t digest[32];
    ULONG length = static_cast<ULONG>(DigestLength(kind));
    NTSTATUS status = ::BCryptFinishHash(hash, digest, length, 0);
    if (Failed(status)) return std::unexpected(NtStatusText("BCryptFinishHash", status));
    return HexDigest(std::span<const std::uint8_t>(digest, length));
}

}  // namespace

std::expected<std::string, std::string> Digest::current() const {
    BCRYPT_HASH_HANDLE raw = nullptr;
    NTSTATUS status = ::BCryptDuplicateHash(hash_.get(), &raw, nullptr, 0, 0);
    if (Failed(status)) return std::unexpected(NtStatusText("BCryptDuplicateHash", status));
    Unique<HashTraits> copy(raw);
    return FinishInto(copy.get(), kind_);
}

std::expected<std::string, std::string> Digest::finish() { return FinishInto(hash_.get(), kind_); }

std::unique_ptr<OverlappedDigest> OverlappedDigest::Start(Digest digest) {
    std::unique_ptr<OverlappedDigest> overlapped(new OverlappedDigest(std::move(digest)));
    for (auto& buffer : overlapped->buffers_) buffer.reset(new std::uint8_t[kBufferBytes]);
    OverlappedDigest* self = overlapped.get();
    // The callback keeps a raw pointer, which stays good because the object lives on the heap and
    // its destructor waits for the run.
    if (auto work = PoolWork::Create([self] { self->Run(); })) overlapped->worker_ = std::move(*work);
    return overlapped;
}

OverlappedDigest::~OverlappedDigest() {
    worker_ = PoolWork();  // waits until the last run has returned
}

void OverlappedDigest::Run() {
    for (;;) {
        std::size_t index = 0;
        {
            Locked held(lock_);
            // Seeing an empty ring and clearing running_ happen under one lock, so a buffer handed
            // over at that moment is either found by this loop or gets a new run submitted.
            if (handed_ == 0) {
                running_ = false;
                return;
            }
            index = first_;
        }
        // The oldest handed-over buffer is the worker's until it is given back.
        auto fed = digest_.update(std::span<const std::uint8_t>(buffers_[index].get(), sizes_[index]));
        {
            Locked held(lock_);
            // Later buffers are still taken after a failure, so the ring keeps emptying; the first
            // error stays and is what callers get.
            if (!fed && !error_) error_ = std::move(fed.error());
            first_ = (first_ + 1) % kBuffers;
            --handed_;
        }
        changed_.notify_all();
    }
}

std::expected<void, std::string> OverlappedDigest::Failure() {
    Locked held(lock_);
    if (error_) return std::unexpected(*error_);
    return {};
}

void OverlappedDigest::HandOver() {
    bool idle = false;
    {
        Locked held(lock_);
        sizes_[fill_index_] = fill_size_;
        ++handed_;
        idle = !running_;
        running_ = true;
    }
    filling_ = false;
    // Submitting only when no run is active keeps two runs from feeding digest_ at once, which
    // would mix up the byte order.
    if (idle) worker_.Submit();
}

std::expected<void, std::string> OverlappedDigest::update(std::span<const std::uint8_t> bytes) {
    if (!worker_) return digest_.update(bytes);
    while (!bytes.empty()) {
        if (!filling_) {
            Locked held(lock_);
            changed_.wait(lock_, [this] { return handed_ < kBuffers || error_; });
            if (error_) return std::unexpected(*error_);
            // The slot after the last one handed over. It stays right while the worker gives
            // buffers back, since first_ goes up as handed_ goes down: 1 and 1 give slot 0, and so
            // do 0 and 0 afterwards.
            fill_index_ = (first_ + handed_) % kBuffers;
            fill_size_ = 0;
            filling_ = true;
        }
        // With 100 KiB already in the buffer, a 60 KiB piece puts in 28 KiB, hands the buffer over
        // and starts the next one with the other 32 KiB.
        const std::size_t n = std::min(bytes.size(), kBufferBytes - fill_size_);
        std::memcpy(buffers_[fill_index_].get() + fill_size_, bytes.data(), n);
        fill_size_ += n;
        bytes = bytes.subspan(n);
        if (fill_size_ == kBufferBytes) HandOver();
    }
    return Failure();
}

std::expected<std::string, std::string> OverlappedDigest::current() {
    if (worker_) {
        // A partly filled buffer has to go to the worker too, or its bytes would be missing from
        // the digest.
        if (filling_ && fill_size_ > 0) HandOver();
        filling_ = false;
        Locked held(lock_);
        changed_.wait(lock_, [this] { return handed_ == 0 || error_; });
        if (error_) return std::unexpected(*error_);
    }
    // No buffer is being hashed now: every one is back.
    return digest_.current();
}

std::expected<std::string, std::string> file_digest(DigestKind kind, HANDLE file) {
    auto digest = Digest::Start(kind);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (auto fed = digest->update_from(file); !fed) return std::unexpected(std::move(fed.error()));
    return digest->finish();
}

std::expected<bool, std::string> file_matches(std::string_view path, DigestKind kind, std::string_view expected) {
    UniqueFile file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::unexpected(LastSystemErrorText());
    auto digest = file_digest(kind, file.get());
    if (!digest) return std::unexpected(std::move(digest.error()));
    // The computed text is lowercase hex, so an expected digest in uppercase gives false, not an
    // error.
    return *digest == expected;
}

}  // namespace nmb::win
