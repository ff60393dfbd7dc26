#pragma once
// The process entry: hardening, then one of the three start modes.
#include "core/result.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::shell {

enum class StartMode { Watchdog, SelfTest, Desktop };

inline constexpr std::string_view kSingleInstanceMutex = "Local\\TINDREL_CORE_SINGLE_INSTANCE_MUTEX";

// Titles of earlier versions' main windows, searched in this order.
inline constexpr std::array<std::string_view, 16> kOlderWindowTitles = {
    "Tindrel Core v13.1", "Tindrel Core v13.0", "Tindrel Core v12.0", "Tindrel Core v11.6",
    "Tindrel Core v11.5", "Tindrel Core v11.4", "Tindrel Core v11.3", "Tindrel Core v11.2",
    "Tindrel Core v11.1", "Tindrel Core v5.1",  "Tindrel Core v5.0",  "Tindrel Core v4.1",
    "Tindrel Core v4.0",  "Tindrel Core v3.0",  "Tindrel Core v2.3",  "Tindrel Core v2.2",
};

// Whole, case-sensitive argument match; "--watchdog" wins over "--full-self-test".
StartMode choose_start_mode(const std::vector<std::string>& args);

struct EnvEntry {
    std::u16string name;
    std::u16string value;
};
// The entries of an environment block whose name, as text and upper-cased, begins
// with "WEBVIEW2_".
std::vector<EnvEntry> webview2_env_filter(std::u16string_view block);

// Removes every variable the filter finds, in the order found.
Result<void> remove_webview2_variables();

// Shows, restores and focuses the first window of an earlier version; the title
// found, if any.
std::optional<std::string> show_older_instance_window();

// The desktop mode's single-instance rule, then run().
int start_desktop_mode();

// Hands the single instance to a copy this process is about to start (an elevated
// or a fresh one): the mutex is released first, so the copy finds it free and
// runs instead of ending silently. retake takes it back when the start failed.
void release_single_instance();
void retake_single_instance();

// main's whole algorithm; returns the process exit code.
int app_main();

} // namespace zz::shell
