// The embedded pictures: every asset carries the bytes of its file in resources/images/,
// in the format its name calls for, with the pixel size the screens lay it out at.
#include "ui/images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nmb::images {
namespace {

using Bytes = std::span<const std::uint8_t>;

struct Size {
    std::uint32_t width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

std::uint32_t Be32(Bytes b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t Be16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }

std::uint32_t Crc32(Bytes data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The IHDR size of a well-formed PNG: signature, IHDR first, every chunk inside the
// data with a correct CRC, IEND last and nothing after it. Empty when any of that fails.
std::optional<Size> PngSize(Bytes b) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin())) return std::nullopt;
    std::optional<Size> size;
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
        const std::uint32_t length = Be32(b, at);
        if (length > b.size() - at - 12) return std::nullopt;
        const std::string_view kind(reinterpret_cast<const char*>(b.data() + at + 4), 4);
        if (Crc32(b.subspan(at + 4, length + 4)) != Be32(b, at + 8 + length)) return std::nullopt;
        if (at == 8) {
            if (kind != "IHDR" || length != 13) return std::nullopt;
            size = Size{Be32(b, at + 8), Be32(b, at + 12)};
        }
        at += 12 + length;
        if (kind == "IEND") return at == b.size() ? size : std::nullopt;
    }
    return std::nullopt;
}

// The frame size of a JPEG from its SOF0/SOF1/SOF2 segment, found by walking the marker
// segments from SOI; the data must end with EOI.
std::optional<Size> JpegSize(Bytes b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[b.size() - 2] != 0xFF || b[b.size() - 1] != 0xD9) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::uint32_t length = Be16(b, at + 2);
        if (length < 2 || at + 2 + length > b.size()) return std::nullopt;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (length < 8) return std::nullopt;
            return Size{Be16(b, at + 7), Be16(b, at + 5)};
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

enum class Format { Png, Jpeg };

struct Expected {
    std::string_view name;
    Format format;
    Size size;
};

// The pictures the screens and dialogs name, with their pixel sizes: the small
// pictures have at least twice the pixels of the rectangle they are drawn in.
constexpr Expected kExpected[] = {
    {"installer_bg", Format::Jpeg, {1320, 712}},
    {"installer_upgrade_image_bg", Format::Jpeg, {1320, 880}},
    {"installer_logo", Format::Png, {118, 106}},
    {"logo_text", Format::Png, {196, 79}},
    {"folder", Format::Png, {33, 32}},
    {"info_icon", Format::Png, {33, 32}},
    {"error_icon_72", Format::Png, {144, 145}},
    {"link", Format::Png, {33, 32}},
    {"exit_close", Format::Png, {40, 40}},
    {"exit_close_hover", Format::Png, {40, 40}},
    {"exit_close_click", Format::Png, {40, 40}},
};

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

TEST(Images, EveryAssetHasBytesOfItsFormatAndListedSize) {
    ASSERT_EQ(All().size(), std::size(kExpected));
    std::set<std::string_view> names;
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.name));
        const ImageAsset* asset = Find(e.name);
        ASSERT_NE(asset, nullptr);
        EXPECT_TRUE(names.insert(asset->name).second);
        EXPECT_EQ((Size{asset->width, asset->height}), e.size);
        ASSERT_FALSE(asset->bytes.empty());
        const std::optional<Size> encoded = e.format == Format::Png ? PngSize(asset->bytes) : JpegSize(asset->bytes);
        ASSERT_TRUE(encoded.has_value()) << "not a well-formed " << (e.format == Format::Png ? "PNG" : "JPEG");
        EXPECT_EQ(*encoded, e.size);
    }
}

TEST(Images, EmbeddedBytesAreTheFilesOfTheResourceFolder) {
    for (const ImageAsset* asset : All()) {
        const bool jpeg = asset == &installer_bg || asset == &installer_upgrade_image_bg;
        const std::string path = std::string(NMB_TEST_SOURCE_DIR) + "/resources/images/" + std::string(asset->name) +
                                 (jpeg ? ".jpg" : ".png");
        SCOPED_TRACE(path);
        const auto file = ReadFile(path);
        ASSERT_TRUE(file.has_value());
        EXPECT_TRUE(std::equal(file->begin(), file->end(), asset->bytes.begin(), asset->bytes.end()));
    }
}

TEST(Images, ButtonTripletsShowThreeDifferentPictures) {
    const auto same = [](const ImageAsset* a, const ImageAsset* b) {
        return std::equal(a->bytes.begin(), a->bytes.end(), b->bytes.begin(), b->bytes.end());
    };
    for (const Triplet& t : {kExitClose}) {
        SCOPED_TRACE(std::string(t.normal->name));
        EXPECT_FALSE(same(t.normal, t.hover));
        EXPECT_FALSE(same(t.normal, t.click));
        EXPECT_FALSE(same(t.hover, t.click));
        EXPECT_EQ(t.hover->name, std::string(t.normal->name) + "_hover");
        EXPECT_EQ(t.click->name, std::string(t.normal->name) + "_click");
    }
}

// The checks themselves: a truncated or altered picture must not pass.
TEST(Images, HeaderChecksRefuseDamagedData) {
    const Bytes png = installer_logo.bytes;
    const Bytes jpeg = installer_bg.bytes;
    EXPECT_FALSE(PngSize(png.first(png.size() - 1)).has_value());
    EXPECT_FALSE(JpegSize(jpeg.first(jpeg.size() - 1)).has_value());
    EXPECT_FALSE(PngSize(jpeg).has_value());
    EXPECT_FALSE(JpegSize(png).has_value());
    std::vector<std::uint8_t> flipped(png.begin(), png.end());
    flipped[40] ^= 0x01;
    EXPECT_FALSE(PngSize(flipped).has_value());
    EXPECT_FALSE(PngSize({}).has_value());
    EXPECT_FALSE(JpegSize({}).has_value());
}

}  // namespace
}  // namespace nmb::images
