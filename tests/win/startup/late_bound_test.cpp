// Functions newer than Windows 7 are looked up at run time; the system DPI has
// its fallbacks for the Windows versions without GetDpiForSystem.
#include <gtest/gtest.h>

#include <windows.h>

#include "win/sys/dpi.hpp"
#include "win/sys/late_bound.hpp"

namespace nmb::win {
namespace {

TEST(LateBound, FindsWhatThisWindowsHasAndNothingElse) {
    using TickCount = DWORD WINAPI();
    TickCount* found = LateBound<TickCount>(L"kernel32.dll", "GetTickCount");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &::GetTickCount);
    EXPECT_EQ(LateBound<TickCount>(L"kernel32.dll", "GetTickCountOfTheFuture"), nullptr);
    // A module that is not loaded is not loaded for it.
    EXPECT_EQ(LateBound<TickCount>(L"winmm.dll", "timeGetTime"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"winmm.dll"), nullptr);
}

TEST(SystemDpi, FallsBackToTheScreenThenTo96) {
    EXPECT_EQ(ChooseSystemDpi(144, 96), 144u);
    EXPECT_EQ(ChooseSystemDpi(std::nullopt, 120), 120u);  // before Windows 10 1607
    EXPECT_EQ(ChooseSystemDpi(0, 120), 120u);
    EXPECT_EQ(ChooseSystemDpi(std::nullopt, 0), 96u);
    EXPECT_EQ(ChooseSystemDpi(std::nullopt, std::nullopt), 96u);
    HDC screen = GetDC(nullptr);
    const int logpixels = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(SystemDpi(), static_cast<unsigned>(logpixels));
}

}  // namespace
}  // namespace nmb::win
