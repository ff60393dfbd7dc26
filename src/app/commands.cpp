/*
 * Registers the shell's own commands, pairing each name with a thread and a handler. Named
 * arguments and shared states are listed after the handler, in the order of its parameters, and
 * the table supplies them on a call. The handlers leave most of the work to other modules and turn
 * the outcome into a reply, either JSON or an error text.
 */
#include "app/commands.hpp"

#include "app/app_handle.hpp"
#include "app/autostart.hpp"
#include "app/hotkeys.hpp"
#include "app/main_window.hpp"
#include "app/relaunch.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "core/text.hpp"
#include "games/game_watcher.hpp"
#include "platform/process.hpp"
#include "shell/settings.hpp"

namespace zz::shell {
namespace {

CommandReply frontend_ready() {
    show_main_window_once();
    return Json(nullptr);
}

CommandReply get_windows_username() {
    auto name = platform::get_environment_variable("USERNAME");
    // Text that is no valid Unicode counts as missing.
    if (!name || text::sanitize_utf8(*name) != *name) return Json("");
    return Json(*name);
}

} // namespace

void register_commands(CommandTable& table) {
    table.add("frontend_ready", CommandThread::Ui, [] { return frontend_ready(); });
    table.add(
        "get_app_settings", CommandThread::Ui,
        [](const SharedSettings& s) -> CommandReply { return get_app_settings(*s); }, state<SettingsState>());
    table.add("get_autostart_status", CommandThread::Ui,
              [] { return CommandReply(Json(autostart_status())); });
    table.add(
        "get_hotkeys_status", CommandThread::Ui,
        [](const std::shared_ptr<GlobalHotkeysManager>& hk) -> CommandReply {
            return get_hotkeys_status(*hk);
        },
        state<GlobalHotkeysManager>());
    table.add("get_windows_username", CommandThread::Ui, [] { return get_windows_username(); });
    table.add(
        "quit_app_cleanly", CommandThread::Ui,
        [](const std::shared_ptr<ShutdownFlag>& flag) -> CommandReply {
            // The flag is set first, then the states shut down, and the exit is requested last. A
            // missing handle or an empty function is skipped, so the command still answers null
            // without a desktop.
            flag->set.exchange(true);
            if (auto app = app_handle()) {
                if (app->graceful_shutdown) app->graceful_shutdown();
                if (app->request_exit) app->request_exit(0);
            }
            return Json(nullptr);
        },
        state<ShutdownFlag>());
    table.add(
        "relaunch_as_admin", CommandThread::Ui,
        [](const std::shared_ptr<ShutdownFlag>& flag) -> CommandReply {
            if (auto done = relaunch_as_admin(*flag); !done) return fail(done.error());
            return Json(nullptr);
        },
        state<ShutdownFlag>());
    table.add(
        "save_app_settings", CommandThread::Ui,
        [](AppSettings settings, const SharedSettings& s,
           const std::shared_ptr<games::GameWatcherEngine>& watcher) -> CommandReply {
            // Passes the changed game trigger settings on to the watcher. The callback holds
            // references to this handler's parameters, so it must not be kept after the call.
            return save_app_settings(settings, *s,
                                     [&](const AutoGameTriggerConfig& c) { watcher->set_config(c); });
        },
        arg<AppSettings>("settings"), state<SettingsState>(), state<games::GameWatcherEngine>());
    table.add(
        "set_autostart_enabled", CommandThread::Ui,
        [](bool enable) -> CommandReply {
            auto status = set_autostart(enable);
            if (!status) return fail(status.error());
            // Answers with the status read back from Windows, not with the requested value.
            return Json(*status);
        },
        arg<bool>("enable"));
}

} // namespace zz::shell
