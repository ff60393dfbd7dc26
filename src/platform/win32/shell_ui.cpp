#include "platform/shell_ui.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <shobjidl.h>

namespace zz::platform {

std::optional<WindowHandle> find_window_by_title(std::string_view title) {
    HWND w = FindWindowW(nullptr, win32::wide(title).c_str());
    if (!w) return std::nullopt;
    return reinterpret_cast<WindowHandle>(w);
}

bool show_window(WindowHandle window, int show_command) {
    // ShowWindow returns the earlier visibility, not success; a valid window is enough.
    HWND w = reinterpret_cast<HWND>(window);
    if (!IsWindow(w)) return false;
    ShowWindow(w, show_command);
    return true;
}

bool set_foreground_window(WindowHandle window) {
    return SetForegroundWindow(reinterpret_cast<HWND>(window)) != FALSE;
}

Result<void> set_app_user_model_id(std::string_view id) {
    const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(win32::wide(id).c_str());
    if (FAILED(hr)) return fail(os_error_text(static_cast<std::uint32_t>(hr)));
    return {};
}

} // namespace zz::platform
