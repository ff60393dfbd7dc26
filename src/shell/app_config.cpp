/*
 * Supplies the shell's fixed settings: generate_context gathers identity, window, updater settings
 * and interface files into one value, while the content security policy is put together separately
 * from the caller's hash and origin.
 */
#include "shell/app_config.hpp"

namespace zz::shell {

WindowConfig main_window_config() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Kestova Studio (KST) v14.6";
    w.width = 1380;
    w.height = 900;
    w.min_width = 900;
    w.min_height = 600;
    w.center = true;
    w.visible = false;     // the shell shows it
    w.decorations = false; // the page draws its own title bar
    w.transparent = true;
    w.shadow = true;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.focus = w.focusable = true;
    w.create = true;
    w.drag_drop_enabled = true;
    return w;
}

PluginConfig plugin_config() {
    return {builtin_updater_config()};
}

std::string content_security_policy(std::string_view script_hash, std::string_view ipc_origin) {
    std::string script_src = "'self'";
    // CSP hash sources need single quotes: sha256-x gives script-src 'self' 'sha256-x', and an
    // empty hash adds nothing.
    if (!script_hash.empty()) script_src += " '" + std::string(script_hash) + "'";
    std::string connect_src = "'self'";
    // Unlike keywords and hashes, an origin stands unquoted in a policy.
    if (!ipc_origin.empty()) connect_src += " " + std::string(ipc_origin);
    return "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src " +
           script_src + "; font-src 'self' data:; connect-src " + connect_src;
}

AppContext generate_context() {
    AppContext c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kAppIdentifier);
    c.windows = {main_window_config()};
    c.plugins = plugin_config();
    // Only the address is kept, so the table must outlive every copy of the context.
    c.files = &embedded_ui_files();
    return c;
}

} // namespace zz::shell
