#pragma once
// The browser that shows the page in an app window of its own.
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

// The browser's program: on Windows the system's own Edge only (the configured one
// is not taken there); on the simulated machine's host the configured one when it
// exists, else Chromium; none when there is none.
std::optional<std::string> find_app_browser(const std::optional<std::string>& configured);

// Where the app window opens: its size in logical pixels and its position in
// physical pixels, or maximized.
struct AppWindowPlacement {
    std::optional<std::pair<int, int>> size;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    double scale = 1.0; // the monitor's, for the position the browser reads in logical pixels
    bool maximized = false;
};

// The arguments that open url as an app window with its own profile folder and
// none of the browser's first-run pages, placed as given.
std::vector<std::string> app_window_args(std::string_view url, std::string_view profile_dir,
                                         const AppWindowPlacement& placement = {});

// The browser process, held from its start: its id cannot name a later process
// while this is alive.
class BrowserProcess {
  public:
    BrowserProcess(std::uint32_t pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    std::uint32_t pid() const { return pid_; }
    // Waits for the process to end; true when it has ended, false after the timeout
    // (none: no limit).
    bool wait_for_exit(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  private:
    std::uint32_t pid_;
    std::intptr_t handle_;
};

// Starts the browser with the page. profile_dir is a folder of the machine (a
// Windows path).
Result<std::shared_ptr<BrowserProcess>> open_app_window(const std::string& browser, std::string_view url,
                                                        std::string_view profile_dir,
                                                        const AppWindowPlacement& placement = {});

} // namespace zz::platform
