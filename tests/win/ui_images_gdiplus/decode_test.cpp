// The embedded pictures decode with the platform's GDI+ the way the window decodes them:
// from a memory stream over the stored bytes.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/images.hpp"
#include "win/base/handle.hpp"

namespace nmb::win {
namespace {

using namespace Gdiplus::DllExports;
using Gdiplus::GpBitmap;
using Gdiplus::GpImage;
using Gdiplus::GpStatus;

struct StreamTraits {
    using type = IStream*;
    static type invalid() { return nullptr; }
    static void close(type s) { s->Release(); }
};
struct BitmapTraits {
    using type = GpBitmap*;
    static type invalid() { return nullptr; }
    static void close(type b) { GdipDisposeImage(b); }
};
using UniqueStream = Unique<StreamTraits>;
using UniqueBitmap = Unique<BitmapTraits>;

class GdiplusDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    }

    static UniqueBitmap Decode(const ImageAsset& asset) {
        UniqueStream stream(SHCreateMemStream(asset.bytes.data(), static_cast<UINT>(asset.bytes.size())));
        if (!stream) return {};
        GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromStream(stream.get(), &bitmap) != Gdiplus::Ok) return {};
        return UniqueBitmap(bitmap);
    }

    static unsigned Alpha(GpBitmap* bitmap, int x, int y) {
        Gdiplus::ARGB argb = 0;
        EXPECT_EQ(GdipBitmapGetPixel(bitmap, x, y, &argb), Gdiplus::Ok);
        return argb >> 24;
    }
};

TEST_F(GdiplusDecode, EveryPictureDecodesAtItsListedSize) {
    for (const ImageAsset* asset : images::All()) {
        SCOPED_TRACE(std::string(asset->name));
        UniqueBitmap bitmap = Decode(*asset);
        ASSERT_TRUE(bitmap);
        UINT width = 0, height = 0;
        ASSERT_EQ(GdipGetImageWidth(reinterpret_cast<GpImage*>(bitmap.get()), &width), Gdiplus::Ok);
        ASSERT_EQ(GdipGetImageHeight(reinterpret_cast<GpImage*>(bitmap.get()), &height), Gdiplus::Ok);
        EXPECT_EQ(width, asset->width);
        EXPECT_EQ(height, asset->height);
    }
}

// Icons, marks and button pictures sit on the hero, the footer and the dialog panel: their
// transparency must survive decoding (a palette picture read without its alpha table
// would show as a dark square), and each must have visible ink.
TEST_F(GdiplusDecode, PngPicturesKeepTheirTransparency) {
    for (const ImageAsset* asset : images::All()) {
        if (asset == &images::installer_bg || asset == &images::installer_upgrade_image_bg) continue;
        SCOPED_TRACE(std::string(asset->name));
        UniqueBitmap bitmap = Decode(*asset);
        ASSERT_TRUE(bitmap);
        const int w = static_cast<int>(asset->width), h = static_cast<int>(asset->height);
        EXPECT_EQ(Alpha(bitmap.get(), 0, 0), 0u);
        EXPECT_EQ(Alpha(bitmap.get(), w - 1, h - 1), 0u);
        unsigned most = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) most = std::max(most, Alpha(bitmap.get(), x, y));
        }
        EXPECT_GE(most, 0xC0u);
    }
}

double Linear(unsigned channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The CannotInstall screen writes its white title and body over the left and middle of
// its hero, about (106, 121)-(554, 252) in window units, i.e. pixels (212, 242)-(1112, 506)
// of the picture. Every sampled pixel there keeps a contrast of at least 4.5:1 with white.
TEST_F(GdiplusDecode, WhiteTextStaysReadableOnTheCannotInstallHero) {
    UniqueBitmap bitmap = Decode(images::installer_upgrade_image_bg);
    ASSERT_TRUE(bitmap);
    double brightest = 0;
    for (int y = 242; y <= 506; y += 8) {
        for (int x = 212; x <= 1112; x += 8) {
            Gdiplus::ARGB argb = 0;
            ASSERT_EQ(GdipBitmapGetPixel(bitmap.get(), x, y, &argb), Gdiplus::Ok);
            EXPECT_EQ(argb >> 24, 0xFFu);
            const double luminance = 0.2126 * Linear((argb >> 16) & 0xFF) + 0.7152 * Linear((argb >> 8) & 0xFF) +
                                     0.0722 * Linear(argb & 0xFF);
            brightest = std::max(brightest, luminance);
        }
    }
    EXPECT_GE(1.05 / (brightest + 0.05), 4.5) << "brightest relative luminance " << brightest;
}

}  // namespace
}  // namespace nmb::win
