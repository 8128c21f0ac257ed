/*
 * Gives the name and byte length of a digest kind, and writes digest bytes as hex text.
 */
#include "net/digest_types.hpp"

namespace nmb {

std::string_view DigestAlgorithmName(DigestKind kind) { return kind == DigestKind::Md5 ? "MD5" : "SHA256"; }

std::size_t DigestLength(DigestKind kind) { return kind == DigestKind::Md5 ? 16 : 32; }

std::string HexDigest(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The byte 0xA7 appends 'a' here and '7' next.
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace nmb
