#include "platform/browser.hpp"

#include <cmath>

namespace zz::platform {

std::vector<std::string> app_window_args(std::string_view url, std::string_view profile_dir,
                                         const AppWindowPlacement& placement) {
    std::vector<std::string> args{"--app=" + std::string(url), "--user-data-dir=" + std::string(profile_dir),
                                  "--no-first-run", "--no-default-browser-check"};
    if (placement.maximized) args.emplace_back("--start-maximized");
    if (placement.size)
        args.push_back("--window-size=" + std::to_string(placement.size->first) + "," +
                       std::to_string(placement.size->second));
    if (placement.position) {
        // The browser takes its position in logical pixels; the exact physical one
        // is set on the window once it is there.
        const double s = placement.scale > 0 ? placement.scale : 1.0;
        args.push_back("--window-position=" +
                       std::to_string(static_cast<long long>(std::lround(placement.position->first / s))) +
                       "," +
                       std::to_string(static_cast<long long>(std::lround(placement.position->second / s))));
    }
    return args;
}

} // namespace zz::platform
