// The smallest honest window program: a centred 660 x 440 popup window whose first
// WM_PAINT copies a filled 32-bit DIB section with one BitBlt. The first-paint
// benchmark compares the installer against it.
#include <windows.h>

namespace {

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HDC memory = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // The negative height makes the bitmap top-down. At 32 bits a pixel the rows need no
        // padding, so the 660 * 440 pixels are one contiguous array that a single loop can fill.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 660, -440, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        auto* pixels = static_cast<DWORD*>(bits);
        for (int i = 0; i < 660 * 440; ++i) pixels[i] = 0xFF233A8C;
        BitBlt(dc, 0, 0, 660, 440, memory, 0, 0, SRCCOPY);
        // The bitmap has to leave the DC first: DeleteObject fails on a bitmap that is still
        // selected into one.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE module, HINSTANCE, PWSTR, int) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = L"MinimalPaint";
    RegisterClassW(&window_class);
    // Centres the window: on a screen 1920 pixels wide, x is (1920 - 660) / 2 = 630.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - 660) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - 440) / 2;
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, L"MinimalPaint", L"Minimal", WS_POPUP | WS_SYSMENU, x, y, 660, 440,
                                  nullptr, nullptr, module, nullptr);
    ShowWindow(window, SW_SHOW);
    // Sends WM_PAINT straight to Procedure, so the first paint does not wait for the message loop
    // to start.
    UpdateWindow(window);
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
