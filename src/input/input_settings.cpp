/*
 * Reads and changes mouse acceleration, pointer speed and USB selective suspend through the
 * platform calls and powercfg.exe. A reader turns a failed query into an empty optional, so
 * callers can tell unknown from off, while a setter returns a Result with a message. The USB query
 * only runs the tool and passes its text to a parser that needs no process. Nothing is cached, so
 * each call asks or writes anew.
 */
#include "input/input_settings.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace zz::input {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

platform::ToolCommand powercfg(std::vector<std::string> args) {
    return shell::system32_tool("powercfg.exe", std::move(args));
}

} // namespace

std::optional<platform::MouseParams> get_mouse_params() {
    const auto p = platform::get_mouse_params_raw();
    if (!p) return std::nullopt;
    return *p;
}

std::optional<std::uint32_t> get_mouse_speed() {
    const auto s = platform::get_mouse_speed_raw();
    if (!s) return std::nullopt;
    return static_cast<std::uint32_t>(std::clamp(*s, 1, 20));
}

Result<void> set_mouse_params(const platform::MouseParams& params) {
    if (const auto rc = platform::set_mouse_params_raw(params))
        return fail(fmt::format("SPI_SETMOUSE fehlgeschlagen: {}", platform::os_error_text(rc)));
    return {};
}

Result<void> set_mouse_acceleration(bool disable) {
    return set_mouse_params(disable ? platform::MouseParams{0, 0, 0} : platform::MouseParams{6, 10, 1});
}

Result<void> set_mouse_speed(std::int32_t speed) {
    if (const auto rc = platform::set_mouse_speed_raw(std::clamp(speed, 1, 20)))
        return fail(fmt::format("SPI_SETMOUSESPEED fehlgeschlagen: {}", platform::os_error_text(rc)));
    return {};
}

// Goes by the shape of the lines, not their labels, which powercfg prints in the system language.
// Lines ending in 0x00000001 and then 0x00000000 give mains false (suspend on) and battery true
// (suspend off).
UsbSuspendState parse_usb_suspend_query(const std::string& output) {
    std::vector<std::uint32_t> values;
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto raw = rest.substr(0, end);
        // Without a final newline end is npos, and end + 1 would wrap to 0 and yield the same text
        // again, an endless loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto clean = text::sanitize_utf8(raw);
        const auto line = text::trim_unicode_space(clean);
        const auto at = line.find("0x");
        if (at == std::string_view::npos) continue;
        const auto digits = line.substr(at + 2);
        std::size_t n = 0;
        while (n < digits.size() && is_hex_digit(digits[n]))
            ++n;
        std::uint32_t v = 0;
        // Exactly eight digits are accepted, so 0x1 is skipped; eight always fit into 32 bits.
        if (n == 8 && std::from_chars(digits.data(), digits.data() + 8, v, 16).ec == std::errc())
            values.push_back(v);
    }
    if (values.empty()) return {};
    // A lone index is taken as mains, and battery stays unknown.
    if (values.size() == 1) return {values[0] == 0, std::nullopt};
    return {values[values.size() - 2] == 0, values.back() == 0};
}

UsbSuspendState query_usb_selective_suspend() {
    const auto run =
        platform::run_tool(powercfg({"/query", "SCHEME_CURRENT", kUsbSettingsSubgroup, kUsbSelectiveSuspendSetting}));
    // Only a failed run is caught here; output without indexes ends as unknown in the parser.
    if (!run) return {};
    return parse_usb_suspend_query(run->stdout_text);
}

Result<void> disable_usb_selective_suspend() {
    const auto ac = platform::run_tool(
        powercfg({"/setacvalueindex", "SCHEME_CURRENT", kUsbSettingsSubgroup, kUsbSelectiveSuspendSetting, "0"}));
    if (!ac) return fail(fmt::format("powercfg AC fehlgeschlagen: {}", ac.error()));
    // Reached even when the mains command exited with an error; both exit codes are judged after
    // the activation.
    const auto dc = platform::run_tool(
        powercfg({"/setdcvalueindex", "SCHEME_CURRENT", kUsbSettingsSubgroup, kUsbSelectiveSuspendSetting, "0"}));
    if (!dc) return fail(fmt::format("powercfg DC fehlgeschlagen: {}", dc.error()));
    (void)platform::run_tool(powercfg({"/setactive", "SCHEME_CURRENT"}));
    // Suspend is off only when both power sources took the new index.
    if (ac->exit_code != 0 || dc->exit_code != 0) return fail("USB Selective Suspend konnte nicht deaktiviert werden.");
    return {};
}

} // namespace zz::input
