#pragma once
// The crosshair studio: the live crosshair, the saved profiles and whether the
// crosshair is shown; it keeps the store up to date and runs the overlay window's
// thread, which it starts the first time the crosshair is shown.
#include "core/json.hpp"
#include "core/result.hpp"
#include "display/crosshair_config.hpp"
#include "display/crosshair_render.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zz::display {

inline constexpr std::string_view kCrosshairReadyText = "Screen-Overlay bereit · 0 % Game-Eingriff · 0 FPS Kosten";
inline constexpr std::string_view kCrosshairLiveText = "Externes Fadenkreuz LIVE auf dem Bildschirm (0 % Game-Eingriff)";
inline constexpr std::string_view kCrosshairHiddenText = "Fadenkreuz ausgeblendet · 0 % CPU";
inline constexpr std::string_view kCrosshairGameOverText = "Spiel beendet — Auto-Crosshair ausgeblendet.";

struct CrosshairStudioState {
    CrosshairConfig config; // always sanitised
    std::vector<CrosshairProfile> profiles;
    std::string status_message = std::string(kCrosshairReadyText);
    std::optional<std::string> auto_switched_for_game;
    std::optional<std::string> active_profile_id;
    bool enabled = false;
    bool auto_show_in_game = true;
};

struct CrosshairStudioStatus {
    bool enabled = false;
    CrosshairConfig config;
    std::optional<std::string> active_profile_id;
    std::vector<CrosshairProfile> profiles;
    std::vector<CrosshairDisplay> monitors;
    bool auto_show_in_game = true;
    std::optional<std::string> auto_switched_for_game;
    std::string hotkey_label = "Ctrl+Alt+C";
    std::string status_message;
};
void to_json(Json& j, const CrosshairStudioStatus& s);

class CrosshairOverlayEngine {
  public:
    static constexpr std::string_view kStateKey = "xhair";

    // Reads the store in the user data folder.
    CrosshairOverlayEngine();
    explicit CrosshairOverlayEngine(std::shared_ptr<CrosshairStore> store);
    // Closes the window and waits for its thread.
    ~CrosshairOverlayEngine();
    CrosshairOverlayEngine(const CrosshairOverlayEngine&) = delete;
    CrosshairOverlayEngine& operator=(const CrosshairOverlayEngine&) = delete;

    CrosshairStudioStatus status() const;
    CrosshairStudioStatus toggle();
    CrosshairStudioStatus set_enabled(bool on);
    CrosshairStudioStatus update_config(const CrosshairConfig& config);
    CrosshairStudioStatus save_profile(CrosshairProfile profile);
    CrosshairStudioStatus select_profile(const std::string& id);
    CrosshairStudioStatus delete_profile(const std::string& id);
    CrosshairStudioStatus set_auto_show(bool on);

    // The game watcher: whether it may show a profile, the game it showed one for,
    // showing the game's profile (or the one for every game), hiding it after the game.
    bool auto_show_in_game() const;
    std::optional<std::string> shown_for_game() const;
    void show_for_game(const std::string& exe);
    void hide_after_game();

    // The clean shutdown: hides the crosshair and closes its window for good, then
    // waits up to `wait` for the overlay thread to end; false when it still runs.
    bool close_for_shutdown(std::chrono::milliseconds wait = std::chrono::seconds(2));

    // Starts the overlay thread unless it runs; waits up to 800 ms for its window.
    // The error is the window's when it could not be made.
    Result<void> ensure_overlay_thread();
    void request_redraw() const;
    // The overlay window's handle, 0 while there is none.
    std::uintptr_t window() const;

  private:
    struct Shared;
    struct Snapshot;
    Snapshot snapshot_locked();
    void save(const Snapshot& snapshot);
    void show_if_enabled(bool enabled);
    // Closes the window whenever it is there until the thread has ended or the time is
    // up; joins an ended thread. False when it still runs.
    bool wait_for_overlay_end(std::chrono::milliseconds wait);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<CrosshairStore> store_;
    std::mutex thread_mutex_;
    std::thread thread_;
};

// The shortcut's and the tray's switch: toggles, and fails with the status text
// when the crosshair was to be shown and is not.
Result<void> toggle_crosshair(CrosshairOverlayEngine& engine);

} // namespace zz::display
