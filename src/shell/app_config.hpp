#pragma once
// What the program's desktop shell takes from the build: identity, the main
// window, the page's content security policy, the plug-ins and the interface files.
#include "shell/ui_assets.hpp"

#include "shell/updater.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zz::shell {

inline constexpr std::string_view kProductName = "ZizirurIzudur";
inline constexpr std::string_view kVersion = "14.6.15";
// Also the Windows application user model ID.
inline constexpr std::string_view kAppIdentifier = "de.zizirurizudur.desktop";
inline constexpr int kDefaultWindowIconResource = 32512;

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    bool center = false;
    bool visible = false;
    bool decorations = false;
    bool transparent = false;
    bool shadow = false;
    bool resizable = false, maximizable = false, minimizable = false, closable = false;
    bool fullscreen = false, maximized = false, always_on_top = false, always_on_bottom = false;
    bool visible_on_all_workspaces = false, skip_taskbar = false;
    bool focus = false, focusable = false;
    bool create = false;
    bool drag_drop_enabled = false;
};

struct PluginConfig {
    UpdaterConfig updater; // the self-updater's own built-in configuration
    // The process plug-in takes no configuration: it gives the page a restart.
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    PluginConfig plugins;
    const FileTable* files = nullptr;
};

// The one window of the program.
WindowConfig main_window_config();
PluginConfig plugin_config();

// The page's policy. script_hash is the build's "sha256-..." source for the page
// (empty: none); ipc_origin is the bridge's own origin ("http://127.0.0.1:port").
std::string content_security_policy(std::string_view script_hash, std::string_view ipc_origin);

// Builds the whole context; large, so start-up builds it once on a big stack.
AppContext generate_context();

} // namespace zz::shell
