#include "win/hash/digest.hpp"

#include <algorithm>
#include <memory>

#include "win/base/error.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

namespace {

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
    status = ::BCryptCreateHash(digest.provider_.get(), &hash, nullptr, 0, nullptr, 0, 0);
    if (Failed(status)) return std::unexpected(NtStatusText("BCryptCreateHash", status));
    digest.hash_.reset(hash);
    return digest;
}

std::expected<void, std::string> Digest::update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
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
        if (got == 0) return {};
        if (auto fed = update(std::span<const std::uint8_t>(buffer.get(), got)); !fed) return fed;
    }
}

namespace {

std::expected<std::string, std::string> FinishInto(BCRYPT_HASH_HANDLE hash, DigestKind kind) {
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
    return *digest == expected;
}

}  // namespace nmb::win
