// The process's DPI mode and the system DPI, on every Windows from 7 SP1 on.
#pragma once

#include <optional>

namespace nmb::win {

// System-wide DPI awareness. Windows 10 1703 and later take it from
// SetProcessDpiAwarenessContext; older ones already have it from the manifest
// (dpiAware true), which this falls back to.
void BecomeSystemDpiAware();

// The system DPI: GetDpiForSystem (Windows 10 1607 and later), else the screen's
// LOGPIXELSX, else 96.
unsigned SystemDpi();

// The choice behind SystemDpi: the first known, positive value.
unsigned ChooseSystemDpi(std::optional<unsigned> for_system, std::optional<int> screen_logpixels);

}  // namespace nmb::win
