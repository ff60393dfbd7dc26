/*
 * Starts a real Chromium-type browser on the host as a child process and shows its window on the
 * simulated desktop. find_app_browser yields the program's path, open_app_window spawns it and
 * wraps its id and a process descriptor in a BrowserProcess, and wait_for_exit watches that
 * descriptor. The process id is the only link between the child and its simulated window, which
 * goes away when a wait sees the exit.
 */
#include "platform/browser.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Tries the folders of PATH in order and skips empty entries: "/a::/b" looks in /a, then in /b.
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

// A configured browser is tried as a path first and then as a name along PATH. If neither fits,
// the answer is nothing; the built-in names serve only when none is configured.
std::optional<std::string> find_app_browser(const std::optional<std::string>& configured) {
    if (configured && !configured->empty()) {
        if (is_executable(*configured)) return *configured;
        return search_host_path(*configured);
    }
    for (auto name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
        if (auto found = search_host_path(name)) return found;
    return std::nullopt;
}

BrowserProcess::~BrowserProcess() {
    // This closes the descriptor only; a running browser is left alone.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// True once the browser has ended, false when the time runs out or the poll fails. No timeout
// means waiting without limit.
bool BrowserProcess::wait_for_exit(std::optional<std::chrono::milliseconds> timeout) const {
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    // poll takes an int, so longer waits are cut to INT32_MAX milliseconds; -1 makes it wait
    // forever.
    const int wait_ms = timeout ? static_cast<int>(std::min<long long>(timeout->count(), INT32_MAX)) : -1;
    for (;;) {
        const int n = ::poll(&p, 1, wait_ms);
        // A signal broke the wait and says nothing about the browser, so poll is called again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !(p.revents & (POLLIN | POLLHUP))) return false;
        break;
    }
    // The browser is this process's child: collect it, and its window is gone.
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    sim::update([&](sim::Machine& m) {
        std::erase_if(m.windows, [&](const sim::Window& w) { return w.pid == pid_; });
    });
    return true;
}

Result<std::shared_ptr<BrowserProcess>> open_app_window(const std::string& browser, std::string_view url,
                                                        std::string_view profile_dir,
                                                        const AppWindowPlacement& placement) {
    // The simulated machine's folders are real folders under its root.
    const auto profile =
        profile_dir.starts_with('/') ? std::filesystem::path(profile_dir) : sim::host_path(profile_dir);
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);
    auto args = app_window_args(url, text::path_utf8(profile), placement);
    // Chromium refuses to start as root without this; development machines and
    // containers often run as root.
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    // argv borrows the text of browser and args, so args must be complete by now and both must
    // stay unchanged until the spawn.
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
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
    const int rc = ::posix_spawn(&pid, browser.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(browser + ": " + std::strerror(rc));
    // A child not yet collected keeps its id, so the descriptor names this one.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return fail(browser + ": pidfd_open: " + std::strerror(errno));
    // Its window on the simulated desktop, where the browser was told to put it.
    sim::update([&](sim::Machine& m) {
        sim::Window w;
        w.hwnd = m.next_handle++;
        w.title = "ZizirurIzudur";
        w.class_name = "Chrome_WidgetWin_1";
        w.pid = static_cast<std::uint32_t>(pid);
        // Only the size is scaled; the position is used as given. At scale 1.5, a window of 1380
        // by 900 placed at (100, 50) gets the rectangle 100, 50, 2170, 1400.
        const double s = placement.scale > 0 ? placement.scale : 1.0;
        const auto [lw, lh] = placement.size.value_or(std::pair{1380, 900});
        const auto [x, y] = placement.position.value_or(std::pair{0, 0});
        w.rect = {x, y, x + static_cast<std::int32_t>(lw * s), y + static_cast<std::int32_t>(lh * s)};
        // 3 is the show command for maximizing (kSwMaximize). The rectangle keeps the unmaximized
        // bounds.
        if (placement.maximized) w.show_log.push_back(3);
        m.windows.push_back(std::move(w));
    });
    return std::make_shared<BrowserProcess>(static_cast<std::uint32_t>(pid), pidfd);
}

} // namespace zz::platform
