/*
 * Replaces the running program with a fresh copy of its own executable. Both entry functions
 * resolve the path first, so a failure there touches nothing, and then pass a start callback to
 * the shared hand-over, which runs it between releasing the instance and either taking it back or
 * shutting down.
 */
#include "app/relaunch.hpp"

#include "app/app_handle.hpp"
#include "app/start_modes.hpp"
#include "app/startup.hpp"
#include "core/text.hpp"
#include "platform/elevation.hpp"
#include "platform/launch.hpp"
#include "platform/process.hpp"

namespace zz::shell {
namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;

Result<std::string> own_path() {
    auto exe = platform::current_executable_path();
    if (exe.empty()) return fail(platform::os_error_text(kErrorFileNotFound));
    return exe;
}

} // namespace

Result<void> hand_over_and_exit(ShutdownFlag& flag, const std::function<Result<void>()>& start) {
    release_single_instance();
    if (auto started = start(); !started) {
        retake_single_instance();
        return started;
    }
    // Set before the clean shutdown, which waits for running commands and relies on the flag to
    // refuse new ones.
    flag.set.exchange(true);
    if (auto app = app_handle()) {
        if (app->graceful_shutdown) app->graceful_shutdown();
        if (app->request_exit) app->request_exit(0);
    }
    return {};
}

Result<void> relaunch_as_admin(ShutdownFlag& flag) {
    auto exe = own_path();
    if (!exe) return fail(exe.error());
    return hand_over_and_exit(flag, [&]() -> Result<void> {
        if (!platform::shell_execute_runas(text::path_from_utf8(*exe)))
            return fail("Admin-Start wurde abgebrochen oder blockiert.");
        return {};
    });
}

Result<void> restart_program(ShutdownFlag& flag) {
    auto exe = own_path();
    if (!exe) return fail(exe.error());
    auto args = platform::command_line_args();
    // The first argument is the program name, and the path is passed separately. The check matters
    // because erasing from an empty vector is undefined.
    if (!args.empty()) args.erase(args.begin());
    return hand_over_and_exit(flag, [&]() -> Result<void> {
        auto started = platform::start_detached(text::path_from_utf8(*exe), args);
        if (!started) return fail("Das Programm konnte nicht neu gestartet werden: " + started.error());
        return {};
    });
}

} // namespace zz::shell
