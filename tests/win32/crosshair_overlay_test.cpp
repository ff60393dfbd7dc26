// The crosshair's window against the real calls, under an X server: its styles, its
// place on the display, click-through, the pixels the screen shows under it, the
// topmost timer, hiding and closing.
#include <windows.h>

#include "display/crosshair_render.hpp"
#include "platform/crosshair_overlay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace zz;

namespace {

constexpr COLORREF kBeneath = RGB(0, 0, 255);

// An opaque blue window under the crosshair's place, as a game's would be.
struct Beneath {
    HWND hwnd = nullptr;
    Beneath(int x, int y, int w, int h) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = CreateSolidBrush(kBeneath);
        wc.lpszClassName = L"zz-beneath";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"Spiel", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                               wc.hInstance, nullptr);
        UpdateWindow(hwnd);
    }
    ~Beneath() {
        if (hwnd) DestroyWindow(hwnd);
    }
};

// What the screen shows at a point: BitBlt of the screen's context.
COLORREF screen_pixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, 1, 1, screen, x, y, SRCCOPY);
    const COLORREF c = GetPixel(memory, 0, 0);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return c;
}

// Counts the topmost timer's ticks on the overlay's thread.
std::atomic<int> g_ticks{0};
HWND g_overlay = nullptr;
LRESULT CALLBACK count_ticks(int code, WPARAM wparam, LPARAM lparam) {
    const auto* msg = reinterpret_cast<const MSG*>(lparam);
    if (code == HC_ACTION && msg->message == WM_TIMER && msg->wParam == 77 && msg->hwnd == g_overlay) ++g_ticks;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

int ticks_within(std::chrono::milliseconds span) {
    const int before = g_ticks.load();
    std::this_thread::sleep_for(span);
    return g_ticks.load() - before;
}

// Keeps this thread's windows painting (the window beneath repaints when the
// crosshair leaves it) while it waits.
template <class F> bool eventually(F&& f) {
    for (int i = 0; i < 100; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

} // namespace

TEST(Win32CrosshairOverlay, DisplaysMatchTheMonitorsWindowsReports) {
    const auto displays = platform::desktop_displays();
    ASSERT_FALSE(displays.empty());
    EXPECT_EQ(static_cast<int>(displays.size()), GetSystemMetrics(SM_CMONITORS));
    const auto list = display::crosshair_displays_from(displays);
    const auto& primary = display::choose_crosshair_display(list, "PRIMARY");
    EXPECT_TRUE(primary.is_primary);
    EXPECT_EQ(primary.x, 0);
    EXPECT_EQ(primary.y, 0);
    EXPECT_EQ(static_cast<int>(primary.width), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(static_cast<int>(primary.height), GetSystemMetrics(SM_CYSCREEN));
    EXPECT_TRUE(primary.device_name.starts_with("\\\\.\\DISPLAY")) << primary.device_name;
}

TEST(Win32CrosshairOverlay, TheWindowShowsTheCrosshairClickThroughAndOnTop) {
    const int cx = GetSystemMetrics(SM_CXSCREEN) / 2, cy = GetSystemMetrics(SM_CYSCREEN) / 2;
    Beneath beneath(cx - 300, cy - 300, 600, 600);
    ASSERT_NE(beneath.hwnd, nullptr);

    display::CrosshairConfig config;
    config.color_hex = "#FF0000";
    config.opacity = 100;
    config.outline_enabled = false;
    config.offset_x = 40;
    config.offset_y = -20;
    const auto pixels = display::render_crosshair_pixels(config);
    const auto primary = display::choose_crosshair_display(display::list_crosshair_displays(), "PRIMARY");
    const auto at = display::crosshair_window_position(primary, config);

    std::mutex mutex;
    bool shown = true;
    platform::CrosshairOverlayHooks hooks;
    hooks.picture = [&]() -> std::optional<platform::CrosshairOverlayPicture> {
        std::lock_guard lock(mutex);
        if (!shown) return std::nullopt;
        return platform::CrosshairOverlayPicture{at.x, at.y, pixels.bgra};
    };
    std::atomic<std::uintptr_t> cell{0};
    std::promise<Result<std::uintptr_t>> reported;
    auto made = reported.get_future();
    std::thread overlay([&] {
        platform::run_crosshair_overlay_window(cell, [&](Result<std::uintptr_t> r) { reported.set_value(r); }, hooks);
    });
    ASSERT_EQ(made.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto handle = made.get();
    ASSERT_TRUE(handle) << handle.error();
    const HWND window = reinterpret_cast<HWND>(*handle);
    EXPECT_EQ(cell.load(), *handle);
    g_overlay = window;
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, count_ticks, nullptr, GetWindowThreadProcessId(window, nullptr));
    ASSERT_NE(hook, nullptr);

    ASSERT_TRUE(eventually([&] { return IsWindowVisible(window) != FALSE; }));
    wchar_t class_name[64]{};
    GetClassNameW(window, class_name, 64);
    EXPECT_STREQ(class_name, L"KST_CrosshairOverlayClass_v1");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), 0x080800A8u);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)),
              DPI_AWARENESS_PER_MONITOR_AWARE);

    // Display centre + offset − 128, against the screen size Windows reports.
    RECT r{};
    ASSERT_TRUE(GetWindowRect(window, &r));
    EXPECT_EQ(r.left, cx + 40 - 128);
    EXPECT_EQ(r.top, cy - 20 - 128);
    EXPECT_EQ(r.right - r.left, 256);
    EXPECT_EQ(r.bottom - r.top, 256);
    EXPECT_NE(GetForegroundWindow(), window);

    // A fully covered pixel of the right arm, and a transparent one beside it.
    const int arm_x = r.left + 135, arm_y = r.top + 128, clear_x = r.left + 135, clear_y = r.top + 100;
    ASSERT_EQ(pixels.bgra[(128 * 256 + 135) * 4 + 3], 255);
    ASSERT_EQ(pixels.bgra[(100 * 256 + 135) * 4 + 3], 0);
    EXPECT_TRUE(eventually([&] { return screen_pixel(arm_x, arm_y) == RGB(255, 0, 0); }))
        << std::hex << screen_pixel(arm_x, arm_y);
    EXPECT_EQ(screen_pixel(clear_x, clear_y), kBeneath);
    // Click-through: the point over the opaque arm belongs to the window beneath.
    EXPECT_EQ(WindowFromPoint(POINT{arm_x, arm_y}), beneath.hwnd);
    EXPECT_GE(ticks_within(std::chrono::milliseconds(1300)), 1);

    // Hidden: the screen shows the window beneath again and the timer stops.
    {
        std::lock_guard lock(mutex);
        shown = false;
    }
    platform::post_crosshair_redraw(*handle);
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(window) == FALSE; }));
    EXPECT_TRUE(eventually([&] { return screen_pixel(arm_x, arm_y) == kBeneath; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks_within(std::chrono::milliseconds(1300)), 0);

    // Closed: the thread ends and the handle cell is empty.
    UnhookWindowsHookEx(hook);
    platform::post_crosshair_close(*handle);
    overlay.join();
    EXPECT_EQ(cell.load(), 0u);
    EXPECT_FALSE(IsWindow(window));
}
