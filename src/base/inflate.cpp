/*
 * Decompresses a raw DEFLATE stream whose output size is known beforehand, optionally against a
 * preset dictionary. The bit reader feeds the block loop, which copies stored blocks directly and
 * otherwise sets up two Huffman codes, fixed or read from the block, then turns their symbols into
 * bytes and back references. Reading past the end raises a sticky flag instead of failing at once,
 * so callers test it after decoding. Output plus dictionary sit in one string, and the result must
 * have exactly the expected size.
 */
#include "base/inflate.hpp"

#include <array>

namespace nmb {

namespace {

constexpr int kMaxBits = 15;

// Reads the stream's bits, least significant first. Past the end it gives zero
// bits and remembers that it ran out.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    // The first bit read becomes the lowest one. A count of 0 consumes nothing and gives 0, which
    // the table entries without extra bits rely on.
    unsigned Bits(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) value |= Bit() << i;
        return value;
    }

    unsigned Bit() {
        if (at_ >= data_.size()) {
            over_ = true;
            return 0;
        }
        const unsigned bit = (data_[at_] >> bit_) & 1u;
        if (++bit_ == 8) {
            bit_ = 0;
            ++at_;
        }
        return bit;
    }

    // Skips to the next byte boundary.
    void Align() {
        if (bit_ != 0) {
            bit_ = 0;
            ++at_;
        }
    }

    bool over() const { return over_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
    int bit_ = 0;
    bool over_ = false;
};

// A canonical Huffman code: how many codes there are of each length, and the
// symbols in code order.
struct Code {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, 288> symbol{};

    // False for lengths that give more codes than the bits allow.
    bool Build(const std::uint8_t* lengths, int symbols) {
        count.fill(0);
        for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
        // `left` counts the codes still free at each length. Three codes of length 1 give 2 - 3 =
        // -1 and are refused. Unused codes are accepted here, and Decode answers -1 when it meets
        // one.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        // next[len] is where the symbols of that length begin in `symbol`. Lengths 2, 1, 2 for
        // symbols 0, 1, 2 give starts 0 and 1 and the order 1, 0, 2.
        std::array<std::uint16_t, kMaxBits + 1> next{};
        for (int len = 1; len < kMaxBits; ++len) next[len + 1] = static_cast<std::uint16_t>(next[len] + count[len]);
        for (int s = 0; s < symbols; ++s) {
            if (lengths[s] != 0) symbol[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
        }
        return true;
    }

    // The next symbol, or -1 for bits that are no code.
    int Decode(BitReader& in) const {
        // `first` is the lowest code of the current length and `index` its place in `symbol`. With
        // lengths 2, 1, 2 the bits 1, 1 miss at length 1, then give code 3 against first 2 and
        // index 1, so symbol[2], which is 2.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(in.Bit());
            const int here = count[len];
            if (code - first < here) return symbol[index + code - first];
            index += here;
            first = (first + here) << 1;
            code <<= 1;
        }
        return -1;
    }
};

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the lengths of its code length code.
constexpr std::uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads the literal/length and distance codes of a dynamic block.
bool ReadDynamicCodes(BitReader& in, Code& literals, Code& distances) {
    const int literal_count = static_cast<int>(in.Bits(5)) + 257;
    const int distance_count = static_cast<int>(in.Bits(5)) + 1;
    const int length_count = static_cast<int>(in.Bits(4)) + 4;
    // The 5-bit fields could give up to 288 and 32. These limits also keep the total at 316 or
    // less, within the array below.
    if (literal_count > 286 || distance_count > 30) return false;
    std::array<std::uint8_t, 320> lengths{};
    for (int i = 0; i < length_count; ++i) lengths[kLengthOrder[i]] = static_cast<std::uint8_t>(in.Bits(3));
    Code length_code;
    if (!length_code.Build(lengths.data(), 19)) return false;
    const int total = literal_count + distance_count;
    // Both codes' lengths form one sequence, so a repeat may run from the literal lengths into the
    // distance lengths.
    for (int at = 0; at < total;) {
        const int symbol = length_code.Decode(in);
        if (symbol < 0 || in.over()) return false;
        if (symbol < 16) {
            lengths[at++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat;
        if (symbol == 16) {
            // Symbol 16 repeats the previous length, and at the start there is none.
            if (at == 0) return false;
            value = lengths[at - 1];
            repeat = 3 + static_cast<int>(in.Bits(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.Bits(3));
        } else {
            repeat = 11 + static_cast<int>(in.Bits(7));
        }
        // Checked before writing, so a repeat cannot run past the declared lengths.
        if (at + repeat > total) return false;
        while (repeat-- > 0) lengths[at++] = value;
    }
    if (lengths[256] == 0) return false;  // a block needs its end code
    return literals.Build(lengths.data(), literal_count) &&
           distances.Build(lengths.data() + literal_count, distance_count);
}

void FixedCodes(Code& literals, Code& distances) {
    std::array<std::uint8_t, 288> lengths{};
    for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    literals.Build(lengths.data(), 288);
    // Thirty of the 32 five-bit codes are assigned; the remaining two decode to -1.
    lengths.fill(5);
    distances.Build(lengths.data(), 30);
}

}  // namespace

std::expected<std::string, std::string> Inflate(std::span<const std::uint8_t> deflated,
                                                std::string_view dictionary, std::size_t size) {
    // The dictionary stays at the front of the output while decoding, so back references reach
    // into it like earlier output. `end` therefore includes its size, and it is cut off at the
    // finish.
    const std::size_t start = dictionary.size();
    const std::size_t end = start + size;
    std::string out(dictionary);
    out.reserve(end);
    BitReader in(deflated);
    auto damaged = [] { return std::unexpected(std::string("inflate: the stream is damaged")); };
    auto too_long = [] { return std::unexpected(std::string("inflate: the stream gives more than expected")); };
    for (bool last = false; !last;) {
        last = in.Bit() != 0;
        const unsigned type = in.Bits(2);
        if (type == 0) {
            in.Align();
            const unsigned length = in.Bits(16);
            // The length is followed by its complement: 5 comes as 0x0005 and 0xFFFA, which XOR to
            // 0xFFFF.
            if ((length ^ in.Bits(16)) != 0xFFFFu) return damaged();
            if (out.size() + length > end) return too_long();
            for (unsigned i = 0; i < length; ++i) out.push_back(static_cast<char>(in.Bits(8)));
        } else if (type == 3) {
            return damaged();
        } else {
            Code literals, distances;
            if (type == 1) {
                FixedCodes(literals, distances);
            } else if (!ReadDynamicCodes(in, literals, distances)) {
                return damaged();
            }
            for (;;) {
                int symbol = literals.Decode(in);
                // Without the over() test, the zero bits given past the end could go on decoding
                // as symbols.
                if (symbol < 0 || in.over()) return damaged();
                if (symbol == 256) break;
                if (symbol < 256) {
                    if (out.size() >= end) return too_long();
                    out.push_back(static_cast<char>(symbol));
                    continue;
                }
                symbol -= 257;
                // The fixed code also assigns 286 and 287, which have no entry in the length
                // tables.
                if (symbol >= 29) return damaged();
                // Symbol 266 becomes index 9: base 13 with one extra bit, so a length of 13 or 14.
                const std::size_t length = kLengthBase[symbol] + in.Bits(kLengthExtra[symbol]);
                const int code = distances.Decode(in);
                if (code < 0 || code >= 30) return damaged();
                const std::size_t distance = kDistanceBase[code] + in.Bits(kDistanceExtra[code]);
                // A reference may not begin before the dictionary's first byte.
                if (distance > out.size()) return damaged();
                if (out.size() + length > end) return too_long();
                // Goes byte by byte because the source may overlap what is being written: after
                // "ab", distance 2 and length 5 append "ababa".
                for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
            }
        }
        // Catches a stored block cut short, whose copy loop does not test for the end.
        if (in.over()) return damaged();
    }
    if (out.size() != end) return std::unexpected(std::string("inflate: the stream gives less than expected"));
    out.erase(0, start);
    return out;
}

}  // namespace nmb
