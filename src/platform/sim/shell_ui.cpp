#include "platform/shell_ui.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

std::optional<WindowHandle> find_window_by_title(std::string_view title) {
    const auto m = sim::snapshot();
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
        if (found) m.foreground_window = window;
    });
    return found;
}

Result<void> set_app_user_model_id(std::string_view id) {
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        fault = sim::take_fault(m, "SetCurrentProcessExplicitAppUserModelID");
        if (!fault) m.extra["app_user_model_id"] = std::string(id);
    });
    if (fault) return fail(os_error_text(fault));
    return {};
}

} // namespace zz::platform
