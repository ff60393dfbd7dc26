#include "platform/browser.hpp"

namespace zz::platform {

std::vector<std::string> app_window_args(std::string_view url, std::string_view profile_dir) {
    return {"--app=" + std::string(url), "--user-data-dir=" + std::string(profile_dir), "--no-first-run",
            "--no-default-browser-check"};
}

} // namespace zz::platform
