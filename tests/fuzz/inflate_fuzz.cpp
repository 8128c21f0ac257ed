// Inflating any bytes: never a read or write out of bounds (the sanitizers watch),
// and a stream that is accepted gives exactly the size asked for, the same every
// time. The first byte picks how much of a dictionary comes before the stream, the
// next two the size asked for.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/inflate.hpp"
#include "model.hpp"

namespace {

constexpr std::string_view kDictionary =
    "{done}\u00A0MB of {total}\u00A0MB, {mins}\u00A0min left. Nimbra\u00A0Desktop requires at least %1\u00A0GB";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view dictionary = kDictionary.substr(0, data[0] % (kDictionary.size() + 1));
    const std::size_t wanted = static_cast<std::size_t>(data[1]) | (static_cast<std::size_t>(data[2]) << 8);
    const std::span<const std::uint8_t> stream(data + 3, size - 3);
    const auto first = nmb::Inflate(stream, dictionary, wanted);
    if (first) fuzz::Check(first->size() == wanted);
    const auto second = nmb::Inflate(stream, dictionary, wanted);
    fuzz::Check(first.has_value() == second.has_value());
    if (first) fuzz::Check(*first == *second);
    return 0;
}
