#pragma once
// The browser that shows the page in an app window of its own.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

// The browser's program: on Windows the system's own Edge only (the configured one
// is not taken there); on the simulated machine's host the configured one when it
// exists, else Chromium; none when there is none.
std::optional<std::string> find_app_browser(const std::optional<std::string>& configured);

// The arguments that open url as an app window with its own profile folder and
// none of the browser's first-run pages.
std::vector<std::string> app_window_args(std::string_view url, std::string_view profile_dir);

// Starts the browser with the page; the new process's id. profile_dir is a
// folder of the machine (a Windows path).
Result<std::uint32_t> open_app_window(const std::string& browser, std::string_view url,
                                      std::string_view profile_dir);

} // namespace zz::platform
