#include "win/hash/digest.hpp"

#include <bcrypt.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "win/base/error.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

namespace {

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

bool Failed(NTSTATUS status) { return static_cast<std::int32_t>(status) < 0; }

constexpr DWORD kBufferSize = 1 << 20;

}  // namespace

std::expected<std::string, std::string> file_digest(DigestKind kind, HANDLE file) {
    // Declared provider first, so the hash object is destroyed before it.
    Unique<AlgorithmTraits> provider;
    Unique<HashTraits> hash;
    {
        BCRYPT_ALG_HANDLE raw = nullptr;
        NTSTATUS status = ::BCryptOpenAlgorithmProvider(&raw, Wide(DigestAlgorithmName(kind)).c_str(), nullptr, 0);
        if (Failed(status)) return std::unexpected(NtStatusText("BCryptOpenAlgorithmProvider", status));
        provider.reset(raw);
    }
    {
        BCRYPT_HASH_HANDLE raw = nullptr;
        NTSTATUS status = ::BCryptCreateHash(provider.get(), &raw, nullptr, 0, nullptr, 0, 0);
        if (Failed(status)) return std::unexpected(NtStatusText("BCryptCreateHash", status));
        hash.reset(raw);
    }

    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBufferSize]);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer.get(), kBufferSize, &got, nullptr)) {
            return std::unexpected(LastSystemErrorText());
        }
        if (got == 0) break;
        NTSTATUS status = ::BCryptHashData(hash.get(), buffer.get(), got, 0);
        if (Failed(status)) return std::unexpected(NtStatusText("BCryptHashData", status));
    }

    std::uint8_t digest[32];
    ULONG length = static_cast<ULONG>(DigestLength(kind));
    NTSTATUS status = ::BCryptFinishHash(hash.get(), digest, length, 0);
    if (Failed(status)) return std::unexpected(NtStatusText("BCryptFinishHash", status));
    return HexDigest(std::span<const std::uint8_t>(digest, length));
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
