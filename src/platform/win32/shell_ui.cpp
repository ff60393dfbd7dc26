/*
 * Finds, places, closes and decorates windows, measures monitors and opens targets through the
 * shell, with window handles passed as opaque values. Monitor queries and window placement run
 * under the same temporary DPI awareness, so an area read from one can be used for the other
 * without conversion. The search for a process's window hands a small record to an enumeration
 * callback and reads the match from it afterwards.
 */
#include "platform/shell_ui.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <shellapi.h>
#include <shellscalingapi.h>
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

namespace zz::platform {
namespace {

// Physical pixels whatever the process's own DPI awareness is.
class PhysicalPixels {
  public:
    // The constructor keeps the thread's earlier context for the destructor to restore. It is null
    // if the switch failed, and then nothing is put back.
    PhysicalPixels() : old_(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {}
    ~PhysicalPixels() {
        if (old_) SetThreadDpiAwarenessContext(old_);
    }
    PhysicalPixels(const PhysicalPixels&) = delete;
    PhysicalPixels& operator=(const PhysicalPixels&) = delete;

  private:
    DPI_AWARENESS_CONTEXT old_;
};

std::optional<MonitorArea> area_of(HMONITOR monitor) {
    if (!monitor) return std::nullopt;
    MONITORINFO info{};
    // GetMonitorInfoW rejects a record whose size is not filled in.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
    UINT dpi_x = 96, dpi_y = 96;
    // 96 DPI is a scale of 1.0, so 144 gives 1.5; if the query fails, the scale falls back to 1.0.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = 96;
    // The work area leaves out the taskbar. Its left and top can be negative on a monitor placed
    // left of or above the primary one.
    const auto& r = info.rcWork;
    return MonitorArea{r.left, r.top, r.right - r.left, r.bottom - r.top, dpi_x / 96.0};
}

struct WindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK match_process(HWND w, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    // The browser's own frame: a top-level window with a title bar, not a tool window.
    if (owner == search->pid && !GetWindow(w, GW_OWNER) && (GetWindowLongW(w, GWL_STYLE) & WS_CAPTION) &&
        !(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
        search->found = w;
        // Stops the enumeration, so the first match is the one kept.
        return FALSE;
    }
    return TRUE;
}

HICON program_icon() {
    // LR_SHARED leaves the icon with the system: repeated calls reuse it, and no caller may
    // destroy it.
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, 0, 0,
                                         LR_DEFAULTSIZE | LR_SHARED));
}

} // namespace

std::optional<MonitorArea> window_monitor_area(WindowHandle window) {
    PhysicalPixels physical;
    // A window that touches no monitor yields null here, and so an empty result instead of the
    // nearest monitor.
    return area_of(MonitorFromWindow(reinterpret_cast<HWND>(window), MONITOR_DEFAULTTONULL));
}

std::optional<MonitorArea> primary_monitor_area() {
    PhysicalPixels physical;
    return area_of(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<WindowHandle> find_process_window(std::uint32_t pid) {
    WindowSearch search{pid, nullptr};
    // The return value is no help, as it is also FALSE when the callback stops at a match; only
    // the record tells.
    EnumWindows(match_process, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return std::nullopt;
    return reinterpret_cast<WindowHandle>(search.found);
}

bool set_window_bounds(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height) {
    PhysicalPixels physical;
    return SetWindowPos(reinterpret_cast<HWND>(window), nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

bool request_window_close(WindowHandle window) {
    // The message is only queued: true does not mean the window has closed, and its program may
    // still ask the user or refuse.
    return PostMessageW(reinterpret_cast<HWND>(window), WM_CLOSE, 0, 0) != FALSE;
}

Result<void> load_program_icon() {
    if (!GetModuleHandleW(nullptr)) return fail(os_error_text(GetLastError()));
    if (!program_icon()) return fail(os_error_text(GetLastError()));
    return {};
}

bool set_program_icon(WindowHandle window) {
    HICON icon = program_icon();
    if (!icon) return false;
    DWORD_PTR ignored = 0;
    // The window may belong to another process, so a hung one must not block the caller for longer
    // than a second. The message's own result, the previous icon, is dropped.
    return SendMessageTimeoutW(reinterpret_cast<HWND>(window), WM_SETICON, ICON_BIG,
                               reinterpret_cast<LPARAM>(icon), SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
}

Result<void> shell_open(std::string_view target) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", win32::wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values above 32 mean success; a smaller one is itself the error code, so 2 is reported as
    // "ShellExecuteW: 2".
    if (result <= 32) return fail("ShellExecuteW: " + std::to_string(result));
    return {};
}

} // namespace zz::platform
