#pragma once
// The crosshair's own window: a 256 × 256 layered, click-through, topmost popup that
// never takes the focus, run by a thread of its own; and the desktop's displays with
// their positions, on which the crosshair is centred.
#include "core/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zz::platform {

// One display attached to the desktop (EnumDisplayDevicesW, then EnumDisplaySettingsW
// with ENUM_CURRENT_SETTINGS for its mode and position).
struct DesktopDisplay {
    std::string device_name; // "\\.\DISPLAY1"
    std::int32_t x = 0;      // left edge on the virtual desktop
    std::int32_t y = 0;      // top edge
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
};

// The attached displays whose current mode can be read, in enumeration order.
std::vector<DesktopDisplay> desktop_displays();

inline constexpr int kCrosshairOverlaySize = 256;
inline constexpr std::size_t kCrosshairOverlayBytes = 256u * 256u * 4u;

// What the window shows: premultiplied BGRA, rows top-down, at (x, y) on the desktop.
struct CrosshairOverlayPicture {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::vector<std::uint8_t> bgra; // kCrosshairOverlayBytes
};

struct CrosshairOverlayHooks {
    // Called on the overlay thread for every redraw: the picture to show, or nothing
    // to hide the window (and stop its topmost timer).
    std::function<std::optional<CrosshairOverlayPicture>()> picture;
    // The picture could not be handed to the window (no screen context or bitmap);
    // the window was hidden instead of showing an old picture.
    std::function<void(const std::string& error)> present_failed;
};

// The overlay thread's body. Creates the window (per-monitor DPI aware), stores its
// handle in `window`, reports it or the creation's error through `created`, draws
// once and runs the window's messages until it is closed; then stores 0 in `window`
// and returns.
void run_crosshair_overlay_window(std::atomic<std::uintptr_t>& window,
                                  const std::function<void(Result<std::uintptr_t>)>& created,
                                  const CrosshairOverlayHooks& hooks);

// Asks the window to draw the current picture again; a failed post is ignored.
void post_crosshair_redraw(std::uintptr_t window);
// Draws the window's picture again on its thread and returns once it is done.
void redraw_crosshair_and_wait(std::uintptr_t window);
// Closes the window: its timer stops and its thread ends; a failed post is ignored.
void post_crosshair_close(std::uintptr_t window);

} // namespace zz::platform
