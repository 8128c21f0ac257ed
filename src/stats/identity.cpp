/*
 * Checks and builds the text form of a version-4 UUID and puts a fixed prefix before a product
 * version. What the builder returns passes the checker, whatever bytes go in.
 */
#include "stats/identity.hpp"

namespace nmb {

bool IsIdentityText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Index 14 opens the third group and index 19 the fourth.
    if (text[14] != '4') return false;
    const char variant = text[19];
    return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

std::string IdentityTextFromBytes(std::array<std::uint8_t, 16> bytes) {
    // Byte 6 of 0x7B becomes 0x4B and byte 8 of 0xFF becomes 0xBF, so their first digits read 4
    // and b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string VersionMachineIdName(std::string_view product_version) {
    return "VersionMachineId_" + std::string(product_version);
}

}  // namespace nmb
