/*
 * Builds the notification-area icon and turns its events into program actions. Menu choices and
 * icon clicks are posted through ui and then dispatched by item id or event type, while the end of
 * the session is handled directly on the calling thread. The handlers share ownership of one
 * TrayContext, so it lives as long as they do. Leaving by the menu and by session end both set the
 * shared shutdown flag before the cleanup and request the exit after it.
 */
#include "app/tray.hpp"

#include "app/app_handle.hpp"
#include "app/startup.hpp"
#include "app/tray_picture.hpp"
#include "games/game_watcher.hpp"
#include "shell/app_config.hpp"
#include "shell/settings.hpp"

namespace zz::shell {
namespace {

void show_window() {
    if (auto app = app_handle(); app && app->show_main_window) app->show_main_window();
}

void toggle_trigger(const TrayContext& c) {
    // A failure goes out as an object with action and error, while success below is a bare string,
    // so a listener has to accept both forms.
    if (!c.watcher) {
        Json failure = Json::object();
        failure["action"] = "toggle-trigger";
        failure["error"] = "Der Auto-Game-Trigger ist in dieser Version nicht enthalten.";
        return emit_hotkey_action(c.sink, failure);
    }
    auto config = c.watcher->config();
    config.enabled = !config.enabled;
    c.watcher->set_config(config);
    // Read back from the watcher, so the saved choice is what it holds after set_config.
    const bool enabled = c.watcher->config().enabled;
    if (c.settings) {
        // The lock covers the file write too and ends with this block, before the event is
        // emitted.
        std::lock_guard lock(c.settings->mutex);
        c.settings->settings.auto_game_trigger.enabled = enabled;
        // The watcher has switched; a file that cannot be written only loses the
        // choice for the next start.
        (void)save_settings(c.settings->settings, c.settings_file);
    }
    emit_hotkey_action(c.sink, Json("toggle-trigger"));
}

void exit_cleanly(const TrayContext& c) {
    // Set first: a close request that arrives during the shutdown ends the program too.
    if (c.shutdown) c.shutdown->set.exchange(true);
    auto app = app_handle();
    if (!app) return;
    if (app->graceful_shutdown) app->graceful_shutdown();
    if (app->request_exit) app->request_exit(0);
}

} // namespace

void on_end_session(const TrayContext& c) {
    // The session ends when this returns: the clean shutdown runs here and now, once.
    auto app = app_handle();
    // exchange returns the old value: the first caller gets false and cleans up, a later one gets
    // true and goes straight to the exit request. Without a flag the cleanup is not skipped.
    const bool already = c.shutdown && c.shutdown->set.exchange(true);
    if (!app) return;
    if (!already && app->graceful_shutdown) app->graceful_shutdown();
    if (app->request_exit) app->request_exit(0);
}

std::string tray_tooltip() {
    return "Kestova Studio (KST) v" + std::string(kVersion) +
           " — Max Game FPS, 240Hz Sonvaro, 3D Audio, 300% Color Studio, Crosshair & 8000Hz Pad";
}

void on_tray_menu_event(const TrayContext& c, std::string_view item) {
    if (item == "tray_show") return show_window();
    if (item == "tray_toggle_turbo") return run_hotkey_action("toggle-turbo", c.toggles, c.sink);
    if (item == "tray_toggle_crosshair") return run_hotkey_action("toggle-crosshair", c.toggles, c.sink);
    if (item == "tray_toggle_trigger") return toggle_trigger(c);
    if (item == "tray_exit") return exit_cleanly(c);
}

void on_tray_icon_event(platform::TrayIconEvent event) {
    if (event == platform::TrayIconEvent::left_up) show_window();
}

Result<std::unique_ptr<platform::TrayIcon>> build_tray(std::shared_ptr<const TrayContext> context,
                                                       UiPoster ui) {
    platform::TraySpec spec;
    spec.id = std::string(kTrayId);
    spec.tooltip = tray_tooltip();
    spec.png = tray_picture_png();
    for (const auto& entry : kTrayMenu)
        spec.menu.push_back({std::string(entry.id), std::string(entry.label)});
    spec.menu_on_left_click = false;
    platform::TrayHandlers handlers;
    handlers.on_menu = [context, ui](const std::string& item) {
        // Context and item are copied into the posted lambda, because it may run after this
        // handler has returned and its item reference is gone.
        ui([context, item] { on_tray_menu_event(*context, item); });
    };
    handlers.on_icon = [ui](platform::TrayIconEvent event) { ui([event] { on_tray_icon_event(event); }); };
    handlers.on_end_session = [context] { on_end_session(*context); };
    return platform::TrayIcon::create(std::move(spec), std::move(handlers));
}

} // namespace zz::shell
