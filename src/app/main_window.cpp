/*
 * Computes the main window's placement and decides when it first appears and what its closing
 * means. The automatic showing passes through one shared pair of flags, so the timer and any other
 * caller cannot both open the window. Closing either leaves the program running or shuts it down
 * through the app handle.
 */
#include "app/main_window.hpp"

#include "app/app_handle.hpp"
#include "app/startup.hpp"
#include "platform/threads.hpp"
#include "shell/settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace zz::shell {
namespace {

constexpr double kMinWidth = 900, kMinHeight = 600;
constexpr double kMaximizeBelowWidth = 960, kMaximizeBelowHeight = 660;

double clamp(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

std::int32_t offset(std::int32_t origin, double free_space) {
    const double v = static_cast<double>(origin) + std::trunc(std::max(free_space, 0.0));
    return static_cast<std::int32_t>(
        clamp(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// A 1920 × 1080 area at scale 1 gives a width of 0.72 × 1920 = 1382 and a height of 0.82 × 1080 =
// 885.6, raised to 900; the window then sits at 269, 90.
WindowPlacement window_placement(const platform::MonitorArea& area) {
    const double s = area.scale > 0 ? area.scale : 1.0;
    const double lw = area.width / s, lh = area.height / s;
    WindowPlacement p;
    p.min_width = std::min(lw, kMinWidth);
    p.min_height = std::min(lh, kMinHeight);
    // From 960 × 660 upwards the 94 % cap (902.4 × 620.4) stays above the minimum size.
    if (lw < kMaximizeBelowWidth || lh < kMaximizeBelowHeight) {
        p.maximized = true;
        return p;
    }
    p.width =
        static_cast<int>(std::floor(std::max(kMinWidth, std::min(0.94 * lw, clamp(0.72 * lw, 1380, 1760)))));
    p.height =
        static_cast<int>(std::floor(std::max(kMinHeight, std::min(0.94 * lh, clamp(0.82 * lh, 900, 1120)))));
    // The size is logical and the area physical, hence the factor s.
    p.x = offset(area.x, (area.width - p.width * s) / 2);
    p.y = offset(area.y, (area.height - p.height * s) / 2);
    return p;
}

bool show_main_window_once() {
    // The tray flag is tested first, so a start in the tray does not use up the single automatic
    // showing.
    if (started_minimized_flag.load() || main_window_shown.exchange(true)) return false;
    if (auto app = app_handle(); app && app->show_main_window) app->show_main_window();
    return true;
}

void start_delayed_show(UiPoster ui, std::chrono::milliseconds delay) {
    auto thread = threads::spawn("", threads::kDefaultStack, [ui = std::move(ui), delay] {
        std::this_thread::sleep_for(delay);
        // A program started in the tray is never shown by the timer.
        if (started_minimized_flag.load()) return;
        ui([] { show_main_window_once(); });
    });
    if (thread) thread->detach();
}

bool on_main_window_closed(SettingsState& settings, ShutdownFlag& flag) {
    bool to_tray = false;
    {
        std::lock_guard lock(settings.mutex);
        to_tray = settings.settings.minimize_to_tray;
    }
    if (to_tray && !flag.set.load()) {
        std::fprintf(stderr,
                     "Das Programmfenster wurde geschlossen; ZizirurIzudur läuft im Infobereich weiter.\n");
        return false;
    }
    std::fprintf(stderr, "Das Programmfenster wurde geschlossen; ZizirurIzudur wird beendet.\n");
    auto app = app_handle();
    // An exit already under way has run the shutdown or is running it.
    if (!flag.set.exchange(true) && app && app->graceful_shutdown) app->graceful_shutdown();
    if (app && app->request_exit) app->request_exit(0);
    return true;
}

} // namespace zz::shell
