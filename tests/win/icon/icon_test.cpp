// The program's icon as Windows loads it: every image of resources/icon/nimbra.ico
// (the file the executable's icon group 1 is compiled from) goes through
// CreateIconFromResourceEx, the call behind LoadImage for icon resources, and its
// pixels are read back: a transparent corner outside the rounded tile, the tile's
// blue at its top edge and the white mark in the middle.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Entry {
    int size = 0;
    std::vector<std::uint8_t> image;
};

std::vector<Entry> ReadIcon(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Entry> entries;
    if (data.size() < 6) return entries;
    const int count = data[4] | (data[5] << 8);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = data.data() + 6 + 16 * i;
        std::uint32_t length = 0, offset = 0;
        std::memcpy(&length, e + 8, 4);
        std::memcpy(&offset, e + 12, 4);
        if (offset + length > data.size()) return {};
        entries.push_back({e[0] ? e[0] : 256, {data.begin() + offset, data.begin() + offset + length}});
    }
    return entries;
}

// The icon's colour pixels as 32-bit BGRA, top row first.
std::vector<std::uint32_t> PixelsOf(HICON icon, int size) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {};
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
    BITMAPINFO bitmap{};
    bitmap.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bitmap.bmiHeader.biWidth = size;
    bitmap.bmiHeader.biHeight = -size;
    bitmap.bmiHeader.biPlanes = 1;
    bitmap.bmiHeader.biBitCount = 32;
    bitmap.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    const int rows = info.hbmColor ? GetDIBits(dc, info.hbmColor, 0, size, pixels.data(), &bitmap, DIB_RGB_COLORS) : 0;
    ReleaseDC(nullptr, dc);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (rows != size) return {};
    return pixels;
}

TEST(Icon, EveryImageLoadsAtItsSizeWithTheTileAndTheMark) {
    const std::vector<Entry> entries = ReadIcon(std::string(NMB_TEST_SOURCE_DIR) + "/resources/icon/nimbra.ico");
    std::vector<int> sizes;
    for (const Entry& entry : entries) sizes.push_back(entry.size);
    ASSERT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.size);
        std::vector<std::uint8_t> bytes = entry.image;
        HICON icon = CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE, 0x00030000,
                                              entry.size, entry.size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << GetLastError();
        const std::vector<std::uint32_t> pixels = PixelsOf(icon, entry.size);
        DestroyIcon(icon);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(entry.size) * entry.size);
        const auto at = [&](double x, double y) {
            return pixels[static_cast<std::size_t>(y * entry.size) * entry.size + static_cast<std::size_t>(x * entry.size)];
        };
        EXPECT_EQ(at(0, 0) >> 24, 0u);  // outside the rounded corner
        const std::uint32_t tile = at(0.5, 0.1);
        EXPECT_EQ(tile >> 24, 0xFFu);
        EXPECT_GT(tile & 0xFF, (tile >> 16) & 0xFF);  // blue above red
        EXPECT_EQ(at(0.38, 0.56) & 0xFFFFFFu, 0xFFFFFFu);  // the cloud, left of the arrow
    }
}

}  // namespace
