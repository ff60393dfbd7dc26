/*
 * Answers window, monitor and shell calls from the simulated machine's records. Callers first get
 * a handle by title or process id and then pass it to the calls that show, move or close the
 * window. Changes are made inside sim::update and queries read a snapshot or an inspected machine.
 * An unknown handle is reported through the return value, not as an error text.
 */
#include "platform/shell_ui.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <signal.h>

#include <algorithm>

namespace zz::platform {

std::optional<WindowHandle> find_window_by_title(std::string_view title) {
    const auto m = sim::snapshot();
    // The title has to match exactly, case included; with several matches the first in the list
    // wins.
    for (const auto& w : m.windows)
        if (w.title == title) return static_cast<WindowHandle>(w.hwnd);
    return std::nullopt;
}

bool show_window(WindowHandle window, int show_command) {
    bool found = false;
    sim::update([&](sim::Machine& m) {
        for (auto& w : m.windows) {
            if (w.hwnd != window) continue;
            found = true;
            // Every command is logged, also those that change no state below. Command 9 both shows
            // the window and ends its minimized state, whereas 5 only shows it.
            w.show_log.push_back(show_command);
            if (show_command == 0) w.visible = false;
            if (show_command == 5 || show_command == 9) w.visible = true;
            if (show_command == 9) w.minimized = false;
            if (show_command == 6) w.minimized = true;
        }
    });
    return found;
}

bool set_foreground_window(WindowHandle window) {
    bool found = false;
    sim::update([&](sim::Machine& m) {
        for (const auto& w : m.windows)
            if (w.hwnd == window) found = true;
        // An unknown handle leaves the current foreground window in place.
        if (found) m.foreground_window = window;
    });
    return found;
}

Result<void> set_app_user_model_id(std::string_view id) {
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        fault = sim::take_fault(m, "SetCurrentProcessExplicitAppUserModelID");
        // The id is recorded only when no fault was taken, so a failed call keeps the earlier one.
        if (!fault) m.extra["app_user_model_id"] = std::string(id);
    });
    if (fault) return fail(os_error_text(fault));
    return {};
}

} // namespace zz::platform

namespace zz::platform {
namespace {

MonitorArea area_of(const sim::Monitor& mon) {
    auto r = mon.work_area;
    // A work area of four zeros counts as not given, and the whole monitor is used.
    if (r == std::array<std::int32_t, 4>{0, 0, 0, 0}) r = mon.rect;
    // Turns edges into position and size: {1920, 0, 3840, 1080} becomes x 1920, y 0, width 1920,
    // height 1080.
    return {r[0], r[1], r[2] - r[0], r[3] - r[1], mon.scale};
}

// The pointer goes into m.windows, so it must not be used after the list changes or outside the
// callback.
sim::Window* window_of(sim::Machine& m, WindowHandle window) {
    for (auto& w : m.windows)
        if (w.hwnd == window) return &w;
    return nullptr;
}

} // namespace

std::optional<MonitorArea> window_monitor_area(WindowHandle window) {
    if (sim::take_fault("MonitorFromWindow")) return std::nullopt;
    std::optional<MonitorArea> out;
    sim::inspect([&](const sim::Machine& m) {
        const auto w = std::ranges::find(m.windows, static_cast<std::uint64_t>(window), &sim::Window::hwnd);
        if (w == m.windows.end()) return;
        // The monitor that holds the window's top-left corner.
        for (const auto& mon : m.hardware.monitors)
            if (w->rect[0] >= mon.rect[0] && w->rect[0] < mon.rect[2] && w->rect[1] >= mon.rect[1] &&
                w->rect[1] < mon.rect[3])
                out = area_of(mon);
    });
    return out;
}

std::optional<MonitorArea> primary_monitor_area() {
    std::optional<MonitorArea> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& mon : m.hardware.monitors)
            if (mon.primary) out = area_of(mon);
    });
    return out;
}

std::optional<WindowHandle> find_process_window(std::uint32_t pid) {
    std::optional<WindowHandle> out;
    sim::inspect([&](const sim::Machine& m) {
        // The first window of the process in list order is taken.
        for (const auto& w : m.windows)
            if (w.pid == pid && !out) out = static_cast<WindowHandle>(w.hwnd);
    });
    return out;
}

bool set_window_bounds(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height) {
    bool found = false;
    sim::update([&](sim::Machine& m) {
        if (auto* w = window_of(m, window)) {
            found = true;
            // Stored as edges, not as a size: x 100 and width 800 put the right edge at 900.
            w->rect = {x, y, x + width, y + height};
        }
    });
    return found;
}

bool request_window_close(WindowHandle window) {
    std::uint32_t pid = 0;
    sim::update([&](sim::Machine& m) {
        // The pid has to be read before the window is erased. It stays 0 for an unknown window,
        // and kill with 0 would signal the caller's whole process group, hence the test below.
        if (auto* w = window_of(m, window)) pid = w->pid;
        std::erase_if(m.windows, [&](const sim::Window& w) { return w.hwnd == window; });
    });
    // The simulated machine's windows belong to real host processes (the browser):
    // closing its only window ends it, as it does on Windows.
    if (pid != 0 && pid != current_process_id()) ::kill(static_cast<pid_t>(pid), SIGTERM);
    return pid != 0;
}

Result<void> load_program_icon() {
    if (auto fault = sim::take_fault("LoadIconW")) return fail(os_error_text(fault));
    return {};
}

bool set_program_icon(WindowHandle window) {
    bool found = false;
    sim::update([&](sim::Machine& m) {
        if (auto* w = window_of(m, window)) {
            found = true;
            w->large_icon = 32512;
        }
    });
    return found;
}

// The simulated shell notes what it was asked to open in the tool log.
Result<void> shell_open(std::string_view target) {
    // The empty callback leaves the machine unchanged. Whatever non-zero code comes back, the
    // caller gets the same fixed text.
    if (sim::append_tool_log("open " + std::string(target), "ShellExecuteW", [](const sim::Machine&) {}))
        return fail(std::string("ShellExecuteW: 2"));
    return {};
}

} // namespace zz::platform
