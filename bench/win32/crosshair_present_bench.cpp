// A full redraw of the crosshair's window on Windows: the default configuration drawn
// and handed to the layered window (UpdateLayeredWindow), and the present alone.
// Run under an X server:
//   xvfb-run -a wine64 build/windows/bench/win32/crosshair_present_bench.exe
#include "display/crosshair_render.hpp"
#include "platform/crosshair_overlay.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

using namespace zz;

namespace {

using Clock = std::chrono::steady_clock;

// Times sixty redraws in each of two modes, through a real overlay window that runs on its own
// thread. The window asks the picture hook for its pixels, and render_each_time decides whether
// the hook draws them afresh or hands over ready ones. main waits for the window, times the
// redraws, then closes it and joins the thread. Here the times are sorted in a copy, which must
// not be empty; of 60 values the median is entry 30.
void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s best %.2f ms  median %.2f ms  (%zu runs)\n", name, ms.front(), ms[ms.size() / 2], ms.size());
}

} // namespace

int main() {
    const display::CrosshairConfig config;
    const auto primary = display::choose_crosshair_display(display::list_crosshair_displays(), "PRIMARY");
    const auto at = display::crosshair_window_position(primary, config);
    bool render_each_time = true;
    const auto prepared = display::render_crosshair_pixels(config).bgra;
    platform::CrosshairOverlayHooks hooks;
    hooks.picture = [&]() -> std::optional<platform::CrosshairOverlayPicture> {
        if (render_each_time) return platform::CrosshairOverlayPicture{at.x, at.y, display::render_crosshair_pixels(config).bgra};
        return platform::CrosshairOverlayPicture{at.x, at.y, prepared};
    };
    std::atomic<std::uintptr_t> cell{0};
    // Carries the window, or the error, from the overlay thread to main, which blocks on the
    // future until the callback has run.
    std::promise<Result<std::uintptr_t>> made;
    auto window_made = made.get_future();
    std::thread overlay([&] {
        platform::run_crosshair_overlay_window(cell, [&](Result<std::uintptr_t> r) { made.set_value(r); }, hooks);
    });
    const auto window = window_made.get();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        // Needed on this path too: destroying a thread that is still joinable ends the program.
        overlay.join();
        return 1;
    }
    // Returns once the window's thread has drawn and presented.
    auto redraw_ms = [&] {
        const auto t0 = Clock::now();
        platform::redraw_crosshair_and_wait(*window);
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    for (bool render : {true, false}) {
        // The hook reads this flag by reference; it changes only between redraws, after the last
        // one has returned.
        render_each_time = render;
        std::vector<double> ms;
        for (int i = 0; i < 60; ++i)
            ms.push_back(redraw_ms());
        report(render ? "render and present (default)" : "present only", ms);
    }
    // Must come before the join, which waits for the window's function to return.
    platform::post_crosshair_close(*window);
    overlay.join();
    return 0;
}
