#pragma once
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zz::platform {

using WindowHandle = std::uintptr_t;

inline constexpr int kSwHide = 0;
inline constexpr int kSwMaximize = 3;
inline constexpr int kSwShow = 5;
inline constexpr int kSwRestore = 9;

// FindWindowW with no class name.
std::optional<WindowHandle> find_window_by_title(std::string_view title);
bool show_window(WindowHandle window, int show_command);
bool set_foreground_window(WindowHandle window);

// Names the process for the Windows shell (taskbar grouping, notifications).
Result<void> set_app_user_model_id(std::string_view id);

// A monitor's work area (the desktop without the taskbar) in physical pixels and
// its scale factor (its DPI over 96).
struct MonitorArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1.0;
};

// The monitor the window is on; none when it is on none or that cannot be told.
std::optional<MonitorArea> window_monitor_area(WindowHandle window);
std::optional<MonitorArea> primary_monitor_area();

// The first top-level window of the process (a browser's own window).
std::optional<WindowHandle> find_process_window(std::uint32_t pid);

// Moves and sizes the window, in physical pixels.
bool set_window_bounds(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height);

// Asks the window to close, as its close button would.
bool request_window_close(WindowHandle window);

// ShellExecuteW with the verb "open", no parameters and no folder, shown normally: a
// settings page ("ms-settings:sound") or a web address in the user's browser. The
// error when its result is 32 or less.
Result<void> shell_open(std::string_view target);

// The program's own icon (resource 32512 of its module); the error when it cannot
// be loaded.
Result<void> load_program_icon();
// Gives the window the program's icon as its large icon.
bool set_program_icon(WindowHandle window);

} // namespace zz::platform
