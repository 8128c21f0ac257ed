// The windows' answer to screen readers: one IAccessible per window, answered from
// WM_GETOBJECT, reading the accessible tree of the window's last frame, and the
// WinEvents that tell readers what changed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/accessibility.hpp"

namespace nmb::win {

// Posted by the accessible object: act on (or focus) a control of the frame a
// reader saw. wParam = control index | kAccessFocusFlag; lParam = the screen
// generation the reader's tree belongs to.
inline constexpr UINT kAccessCommand = WM_APP + 2;
inline constexpr WPARAM kAccessFocusFlag = WPARAM(1) << 31;

// Replaces what the window's accessible object reports. `generation` is the
// screen generation of the frame (posted back with its commands).
void PublishAccessTree(HWND window, AccessTree tree, float scale, std::uint64_t generation);

// WM_GETOBJECT: the window's accessible object for OBJID_CLIENT, else the default.
LRESULT AnswerGetObject(HWND window, WPARAM wparam, LPARAM lparam);

// WM_DESTROY: the window's object answers no more.
void ForgetAccessible(HWND window);

// A WinEvent about the window's client object (child 0) or one of its children.
void NotifyAccess(DWORD event, HWND window, long child);

}  // namespace nmb::win
