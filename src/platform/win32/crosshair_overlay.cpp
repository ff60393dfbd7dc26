/*
 * Runs a small click-through layered window that stays on top, and lists the displays of the
 * desktop. run_crosshair_overlay_window creates the window, publishes its handle and pumps
 * messages on the calling thread until the window closes. The post and redraw functions at the end
 * reach that window only through messages, so the drawing happens on the window's own thread. A
 * redraw asks the picture hook what to show, then presents and places it, or hides the window when
 * there is nothing. The hooks are held in a thread-local pointer that is set only while the loop
 * runs.
 */
#include "platform/crosshair_overlay.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <cstring>

namespace zz::platform {
namespace {

constexpr UINT kRedrawMessage = WM_APP + 41;
constexpr UINT_PTR kTopmostTimer = 77;
constexpr UINT kTopmostPeriodMs = 500;
constexpr wchar_t kClassName[] = L"KST_CrosshairOverlayClass_v1";
constexpr wchar_t kTitle[] = L"KST Crosshair Overlay";
// Layered is what UpdateLayeredWindow needs; transparent lets mouse input fall through to the
// window below, and no-activate keeps the focus where it is.
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;

// The hooks of the one window this thread runs; the window procedure reaches them here.
thread_local const CrosshairOverlayHooks* t_hooks = nullptr;

std::string last_error_text() {
    return os_error_text(GetLastError());
}

// Hands the picture to the window; the error when the screen context or the bitmap
// could not be had.
Result<void> present(HWND window, const CrosshairOverlayPicture& picture) {
    HDC screen = GetDC(nullptr);
    if (!screen) return fail("GetDC: " + last_error_text());
    HDC memory = CreateCompatibleDC(screen);
    if (!memory) {
        // The error text is taken before the cleanup calls, which may change the thread's last
        // error.
        const auto error = "CreateCompatibleDC: " + last_error_text();
        ReleaseDC(nullptr, screen);
        return fail(error);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kCrosshairOverlaySize;
    info.bmiHeader.biHeight = -kCrosshairOverlaySize; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits) {
        const auto error = "CreateDIBSection: " + last_error_text();
        if (dib) DeleteObject(dib);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return fail(error);
    }
    // A picture of the wrong size is not copied, since that would overrun the bitmap or leave part
    // of it unset. The zeroed pixels have alpha 0, so the window shows nothing.
    if (picture.bgra.size() == kCrosshairOverlayBytes)
        std::memcpy(bits, picture.bgra.data(), kCrosshairOverlayBytes);
    else
        std::memset(bits, 0, kCrosshairOverlayBytes);
    // The old bitmap is selected back before the delete further down, because GDI does not delete
    // a bitmap that is still selected into a context.
    HGDIOBJ old = SelectObject(memory, dib);
    POINT at{picture.x, picture.y};
    SIZE size{kCrosshairOverlaySize, kCrosshairOverlaySize};
    POINT source{0, 0};
    // The constant alpha of 255 leaves the blending to each pixel's own alpha; AC_SRC_ALPHA
    // expects colours already multiplied by that alpha.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    (void)UpdateLayeredWindow(window, screen, &at, &size, memory, &source, 0, &blend, ULW_ALPHA);
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return {};
}

void hide(HWND window) {
    // A hidden window needs no topmost upkeep; the next successful render starts the timer again.
    KillTimer(window, kTopmostTimer);
    ShowWindow(window, SW_HIDE);
}

// Runs on the window's thread, from the redraw message or once directly before the message loop.
// Without hooks it leaves the window as it is.
void render(HWND window) {
    if (!t_hooks || !t_hooks->picture) return;
    const auto picture = t_hooks->picture();
    if (!picture) {
        hide(window);
        return;
    }
    if (auto presented = present(window, *picture); !presented) {
        // Showing the window now would show whatever picture it had before.
        hide(window);
        if (t_hooks->present_failed) t_hooks->present_failed(presented.error());
        return;
    }
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetWindowPos(window, HWND_TOPMOST, picture->x, picture->y, kCrosshairOverlaySize, kCrosshairOverlaySize,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    // Setting a timer with the same window and id replaces the earlier one, so repeated redraws
    // never stack timers.
    SetTimer(window, kTopmostTimer, kTopmostPeriodMs, nullptr);
}

LRESULT CALLBACK crosshair_overlay_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case kRedrawMessage:
        render(window);
        return 0;
    // Every 500 ms the window is put back at the front of the topmost band, as another topmost
    // window may have covered it; size, position and focus stay untouched.
    case WM_TIMER:
        if (wparam == kTopmostTimer)
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        return 0;
    // Closing runs in a chain: DestroyWindow sends WM_DESTROY, which posts the quit message that
    // ends the loop in run_crosshair_overlay_window.
    case WM_CLOSE:
        KillTimer(window, kTopmostTimer);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Per-monitor DPI awareness for this thread, so that the window is placed in real
// pixels on a scaled display: version 2, or version 1 where 2 is refused.
void become_per_monitor_dpi_aware() {
    if (!SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        (void)SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
}

} // namespace

std::vector<DesktopDisplay> desktop_displays() {
    std::vector<DesktopDisplay> out;
    // Enumeration ends at the first index the system refuses. Adapters that are not part of the
    // desktop, or whose current mode can't be read, are skipped without ending it.
    for (DWORD index = 0;; ++index) {
        DISPLAY_DEVICEW device{};
        device.cb = sizeof(device);
        if (!EnumDisplayDevicesW(nullptr, index, &device, 0)) break;
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
        const auto name_len = wcsnlen(device.DeviceName, 32);
        const std::wstring name(device.DeviceName, name_len);
        DEVMODEW mode{};
        mode.dmSize = sizeof(mode);
        if (!EnumDisplaySettingsW(name.c_str(), ENUM_CURRENT_SETTINGS, &mode)) continue;
        // The position is in desktop coordinates, so a display left of or above the primary one
        // has negative values.
        out.push_back({win32::narrow(name), mode.dmPosition.x, mode.dmPosition.y, mode.dmPelsWidth,
                       mode.dmPelsHeight, (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0});
    }
    return out;
}

// Blocks until the window is closed. The hooks are kept by address, so they must live that long;
// created is called once, with the handle or with the error.
void run_crosshair_overlay_window(std::atomic<std::uintptr_t>& cell,
                                  const std::function<void(Result<std::uintptr_t>)>& created,
                                  const CrosshairOverlayHooks& hooks) {
    become_per_monitor_dpi_aware();
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = crosshair_overlay_wnd_proc;
    wc.hInstance = module;
    wc.lpszClassName = kClassName;
    (void)RegisterClassExW(&wc); // a second registration in this process fails harmlessly
    HWND window = CreateWindowExW(kExStyle, kClassName, kTitle, WS_POPUP, 0, 0, kCrosshairOverlaySize,
                                  kCrosshairOverlaySize, nullptr, nullptr, module, nullptr);
    if (!window) {
        const auto error = last_error_text();
        cell.store(0);
        created(fail(error));
        return;
    }
    t_hooks = &hooks;
    // The handle is stored before created runs, so the callback already finds it in the cell. The
    // cell goes back to 0 once the loop has ended.
    cell.store(reinterpret_cast<std::uintptr_t>(window));
    created(reinterpret_cast<std::uintptr_t>(window));
    render(window);
    MSG msg;
    // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    cell.store(0);
    t_hooks = nullptr;
}

void post_crosshair_redraw(std::uintptr_t window) {
    (void)PostMessageW(reinterpret_cast<HWND>(window), kRedrawMessage, 0, 0);
}

// SendMessageW returns only after the window procedure has handled the message, so the picture
// hook has run by then. The window's thread must not be waiting for the caller at that moment.
void redraw_crosshair_and_wait(std::uintptr_t window) {
    (void)SendMessageW(reinterpret_cast<HWND>(window), kRedrawMessage, 0, 0);
}

void post_crosshair_close(std::uintptr_t window) {
    (void)PostMessageW(reinterpret_cast<HWND>(window), WM_CLOSE, 0, 0);
}

} // namespace zz::platform
