// Inflating a raw deflate stream (no zlib or gzip wrapper): stored, fixed and
// dynamic Huffman blocks, with an optional preset dictionary that back references
// may reach into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace nmb {

// The `size` bytes that `deflated` inflates to. A stream that is damaged, ends
// early, refers back past the start of `dictionary`, or does not give exactly
// `size` bytes is an error.
std::expected<std::string, std::string> Inflate(std::span<const std::uint8_t> deflated,
                                                std::string_view dictionary, std::size_t size);

}  // namespace nmb
