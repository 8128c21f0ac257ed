// The text form of the machine identity: a lower-case version-4 UUID.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nmb {

// 36 characters 8-4-4-4-12, lower-case hex, version 4, variant 8/9/a/b.
bool IsIdentityText(std::string_view text);

// Sets the version and variant bits of 16 random bytes and writes them as an identity text.
std::string IdentityTextFromBytes(std::array<std::uint8_t, 16> bytes);

// "VersionMachineId_{product version}".
std::string VersionMachineIdName(std::string_view product_version);

inline constexpr char kMachineIdName[] = "MachineID";

}  // namespace nmb
