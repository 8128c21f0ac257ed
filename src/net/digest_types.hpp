// File digests as the download engine and the pipeline check them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nmb {

enum class DigestKind { Md5, Sha256 };

// The CNG algorithm identifier: "MD5" or "SHA256".
std::string_view DigestAlgorithmName(DigestKind kind);
// Digest length in bytes: 16 or 32.
std::size_t DigestLength(DigestKind kind);

// Two lowercase hex digits per byte, most significant nibble first.
std::string HexDigest(std::span<const std::uint8_t> bytes);

// What a downloaded file must be. The digest text is lowercase hex.
struct ExpectedFile {
    std::optional<std::uint64_t> length;
    DigestKind kind = DigestKind::Sha256;
    std::string digest;
};

}  // namespace nmb
