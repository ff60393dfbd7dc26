#pragma once
// The four system-wide shortcuts: a thread of their own that registers them, waits
// for presses, switches the feature and tells the page through "hotkey-action".
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/invoke.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace zz::optimizer {
class OptimizerEngine;
class LiveMonitorHandle;
class WatchdogManager;
} // namespace zz::optimizer

namespace zz::shell {

struct SettingsState;
struct ShutdownFlag;

inline constexpr std::string_view kHotkeyActionEvent = "hotkey-action";

struct HotkeyDefinition {
    int id;
    std::uint32_t virtual_key;
    std::string_view shortcut;
    std::string_view action; // the event's payload
};

inline constexpr std::array<HotkeyDefinition, 4> kHotkeys{{
    {101, 0x54, "Ctrl+Alt+T", "toggle-turbo"},
    {102, 0x42, "Ctrl+Alt+B", "toggle-clarity"},
    {103, 0x47, "Ctrl+Alt+G", "toggle-framegen"},
    {104, 0x43, "Ctrl+Alt+C", "toggle-crosshair"},
}};

// Whether the shortcuts are registered, and the thread to stop at shutdown.
struct GlobalHotkeysManager {
    static constexpr std::string_view kStateKey = "hk";
    std::atomic<bool> registered{false};
    std::atomic<std::uint32_t> thread_id{0};
    std::atomic<bool> started{false}; // a hotkey thread was started; nothing to stop without one

    // The shutdown waits for the thread to be done, so that it never runs while
    // the process tears down.
    std::atomic<bool> stop_requested{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

// One switch per feature; an empty one means the feature is not part of this
// build, and its shortcut reports that instead of pretending to switch.
using FeatureToggle = std::function<Result<void>()>;
struct HotkeyToggles {
    FeatureToggle turbo;
    FeatureToggle clarity;
    FeatureToggle framegen;
    FeatureToggle crosshair;
};

// The turbo switch with the options stored in the settings: the rollback while the
// turbo is active, else the turbo. Once the shutdown has begun it switches nothing.
FeatureToggle turbo_toggle(std::shared_ptr<optimizer::OptimizerEngine> engine,
                           std::shared_ptr<SettingsState> settings,
                           std::shared_ptr<optimizer::LiveMonitorHandle> monitor = nullptr,
                           std::shared_ptr<optimizer::WatchdogManager> watchdog = nullptr,
                           std::shared_ptr<ShutdownFlag> shutdown = nullptr);

// Runs the toggle of an action (a payload of kHotkeys) and tells the page: the
// action name as a JSON string when it switched; when it did not, an object with
// the action and the German reason, so the page never announces a switch that did
// not happen.
void run_hotkey_action(std::string_view action, const HotkeyToggles& toggles, const EventSink& sink);

// Sends "hotkey-action" with the payload to every page; a failure is dropped.
void emit_hotkey_action(const EventSink& sink, const Json& payload);

// Starts the detached hotkey thread. It registers the four shortcuts, sets
// `registered` when at least one succeeded and acts on presses until the quit
// message; then it unregisters what it registered and clears `registered`.
Result<void> start_hotkey_thread(std::shared_ptr<GlobalHotkeysManager> manager, HotkeyToggles toggles,
                                 EventSink sink);

// Asks the hotkey thread to end (the quit message, when it runs) and waits up to
// the time given for it to be done; false when it was still running.
bool stop_hotkey_thread(GlobalHotkeysManager& manager,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// Command get_hotkeys_status.
Json get_hotkeys_status(const GlobalHotkeysManager& manager);

} // namespace zz::shell
