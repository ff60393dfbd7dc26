#pragma once
// The main window's size and position from its monitor, and the rule that shows it
// by itself exactly once after the start.
#include "platform/shell_ui.hpp"
#include "shell/invoke.hpp"

#include <chrono>
#include <cstdint>

namespace zz::shell {

struct WindowPlacement {
    // Logical pixels; always set.
    double min_width = 0;
    double min_height = 0;
    // Too small a work area: the window is maximized, neither size nor position set.
    bool maximized = false;
    int width = 0;      // logical pixels
    int height = 0;     // logical pixels
    std::int32_t x = 0; // physical pixels
    std::int32_t y = 0;
};

// Fits the window to the work area: about three quarters of it, never below
// 900 × 600 logical pixels nor above 1760 × 1120, centred.
WindowPlacement window_placement(const platform::MonitorArea& area);

inline constexpr auto kDelayedShow = std::chrono::seconds(3);

// Shows the main window unless the program started in the tray or it was shown
// automatically before; true when it showed it. Both automatic triggers use it:
// the page's first paint and the timer.
bool show_main_window_once();

// The timer: a detached thread that waits delay and then asks the UI thread to
// apply the rule.
void start_delayed_show(UiPoster ui, std::chrono::milliseconds delay = kDelayedShow);

struct SettingsState;
struct ShutdownFlag;

// The page's window was closed from Windows (Alt+F4, the taskbar): with
// `minimize_to_tray` the program stays in the tray, from where a click brings the
// window back; otherwise, or once an exit has begun, it shuts down cleanly and
// ends. True when it ends.
bool on_main_window_closed(SettingsState& settings, ShutdownFlag& flag);

} // namespace zz::shell
