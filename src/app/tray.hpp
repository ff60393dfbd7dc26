#pragma once
// The program's icon in the notification area: its menu, its tooltip and what a
// click on either does.
#include "app/hotkeys.hpp"
#include "platform/tray.hpp"
#include "shell/invoke.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zz::games {
class GameWatcherEngine;
}

namespace zz::shell {

struct SettingsState;
struct ShutdownFlag;

inline constexpr std::string_view kTrayId = "main-tray";

struct TrayMenuEntry {
    std::string_view id; // empty: the separator
    std::string_view label;
};

inline constexpr std::array<TrayMenuEntry, 6> kTrayMenu{{
    {"tray_show", "Fenster öffnen / Open Window"},
    {"tray_toggle_turbo", "Turbo-Boost umschalten (Ctrl+Alt+T)"},
    {"tray_toggle_crosshair", "Fadenkreuz umschalten (Ctrl+Alt+C)"},
    {"tray_toggle_trigger", "Auto-Game-Trigger umschalten"},
    {"", ""},
    {"tray_exit", "Beenden & Alles zurücksetzen / Exit"},
}};

std::string tray_tooltip();

// What the tray's items act on. The toggles are the hotkeys' own, so an item and
// its shortcut always do the same.
struct TrayContext {
    HotkeyToggles toggles;
    std::shared_ptr<SettingsState> settings;
    std::shared_ptr<games::GameWatcherEngine> watcher;
    std::shared_ptr<ShutdownFlag> shutdown;
    EventSink sink;
    std::filesystem::path settings_file;
};

// On the UI thread; an unknown item is ignored.
void on_tray_menu_event(const TrayContext& context, std::string_view item);
// On the UI thread: the left button released on the icon shows the window.
void on_tray_icon_event(platform::TrayIconEvent event);

// On the icon's thread when the session ends (log-off, shutdown): the clean
// shutdown runs before it returns, unless it already ran.
void on_end_session(const TrayContext& context);

// Shows the icon; its clicks are handled on the UI thread through ui.
Result<std::unique_ptr<platform::TrayIcon>> build_tray(std::shared_ptr<const TrayContext> context,
                                                       UiPoster ui);

} // namespace zz::shell
