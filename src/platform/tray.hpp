#pragma once
// An icon in the notification area with a context menu. Its window, message loop and
// menu run on a thread of the icon's own; the handlers are called there.
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

struct TrayMenuItem {
    std::string id; // empty: a separator
    std::string label;
};

enum class TrayIconEvent { left_down, left_up, right_down, right_up, double_click, move };

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::string_view png; // the picture; stays valid for the icon's lifetime
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
};

struct TrayHandlers {
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(TrayIconEvent)> on_icon;
    // The user logs off or the system shuts down: runs on the icon's thread and must
    // finish the program's clean shutdown before it returns (the session ends then).
    std::function<void()> on_end_session;
};

class TrayIcon {
  public:
    // Shows the icon; the error when the picture, the menu or the icon cannot be had.
    static Result<std::unique_ptr<TrayIcon>> create(TraySpec spec, TrayHandlers handlers);
    // Removes the icon and ends its thread.
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    struct Impl;
    explicit TrayIcon(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace zz::platform
