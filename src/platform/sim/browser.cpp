#include "platform/browser.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace zz::platform {
namespace {

bool is_executable(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::string> search_host_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / name;
        if (is_executable(candidate)) return text::path_utf8(candidate);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_app_browser(const std::optional<std::string>& configured) {
    if (configured && !configured->empty()) {
        if (is_executable(*configured)) return *configured;
        return search_host_path(*configured);
    }
    for (auto name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
        if (auto found = search_host_path(name)) return found;
    return std::nullopt;
}

Result<std::uint32_t> open_app_window(const std::string& browser, std::string_view url,
                                      std::string_view profile_dir) {
    // The simulated machine's folders are real folders under its root.
    const auto profile = sim::host_path(profile_dir);
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);
    auto args = app_window_args(url, text::path_utf8(profile));
    // Chromium refuses to start as root without this; development machines and
    // containers often run as root.
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(browser.c_str()));
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's chatter stays out of the program's own output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, browser.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(browser + ": " + std::strerror(rc));
    return static_cast<std::uint32_t>(pid);
}

} // namespace zz::platform
