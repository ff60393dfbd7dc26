/*
 * Turns system-wide key presses into feature switches on one detached thread and reports each
 * outcome as an event. start_hotkey_thread hands the toggles and the sink over to that thread;
 * hotkey_thread matches a pressed id against kHotkeys, and run_hotkey_action runs the matching
 * toggle and emits its success or failure. The manager is the state shared with other threads:
 * atomics carry the thread id and the stop request, while the mutex and condition variable guard
 * and announce the end.
 */
#include "app/hotkeys.hpp"

#include "app/startup.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/turbo.hpp"
#include "platform/hotkeys.hpp"
#include "shell/settings.hpp"

#include <thread>
#include <vector>

namespace zz::shell {
namespace {

// Without the no-repeat flag, holding the keys down would send press after press and flip the
// feature on and off.
constexpr std::uint32_t kModifiers = platform::kModAlt | platform::kModControl | platform::kModNoRepeat;

// What a shortcut says when its feature is not part of this build.
std::string_view missing_feature_text(std::string_view action) {
    if (action == "toggle-turbo") return "Der Boost ist in dieser Version nicht enthalten.";
    if (action == "toggle-clarity") return "Die Bildschirm-Aufhellung ist nicht verfügbar.";
    if (action == "toggle-framegen")
        return "Die Frame-Generierung ist in dieser Version noch nicht enthalten.";
    return "Das Fadenkreuz ist in dieser Version noch nicht enthalten.";
}

// Any action not named here falls through to the crosshair, as in missing_feature_text, so a new
// entry in kHotkeys needs a branch in both. The reference points into t and lives only as long as
// it.
const FeatureToggle& toggle_of(std::string_view action, const HotkeyToggles& t) {
    if (action == "toggle-turbo") return t.turbo;
    if (action == "toggle-clarity") return t.clarity;
    if (action == "toggle-framegen") return t.framegen;
    return t.crosshair;
}

void hotkey_thread(const std::shared_ptr<GlobalHotkeysManager>& manager, const HotkeyToggles& toggles,
                   const EventSink& sink) {
    // The queue exists before anyone can post the quit message to the id.
    platform::create_thread_message_queue();
    // The id is published before stop_requested is read, and stop_hotkey_thread sets the request
    // before it reads the id. Whichever side comes second sees the other's write, so a stop is
    // never lost between them.
    manager->thread_id.exchange(platform::current_thread_id());
    // A stop that came before the id was there posted nothing.
    if (manager->stop_requested.load()) return;
    std::vector<int> held;
    for (const auto& hk : kHotkeys)
        // A combination another program holds stays unavailable until the next start.
        if (platform::register_thread_hotkey(hk.id, kModifiers, hk.virtual_key)) held.push_back(hk.id);
    manager->registered.exchange(!held.empty());
    // Toggles run on this thread, one after the other, so a slow one delays both the next press
    // and the reaction to the quit message.
    while (auto id = platform::wait_for_hotkey()) {
        for (const auto& hk : kHotkeys)
            if (hk.id == *id) run_hotkey_action(hk.action, toggles, sink);
    }
    // Windows ties a hotkey to the thread that registered it, so the release has to happen here
    // and not in stop_hotkey_thread.
    for (int id : held)
        platform::unregister_thread_hotkey(id);
    manager->registered.exchange(false);
}

} // namespace

FeatureToggle turbo_toggle(std::shared_ptr<optimizer::OptimizerEngine> engine,
                           std::shared_ptr<SettingsState> settings,
                           std::shared_ptr<optimizer::LiveMonitorHandle> monitor,
                           std::shared_ptr<optimizer::WatchdogManager> watchdog,
                           std::shared_ptr<ShutdownFlag> shutdown) {
    return [engine = std::move(engine), settings = std::move(settings), monitor = std::move(monitor),
            watchdog = std::move(watchdog), shutdown = std::move(shutdown)]() -> Result<void> {
        // The shutdown flag is not among the required handles: without it the toggle works, just
        // with no check for a shutdown.
        if (!engine || !settings || !monitor || !watchdog)
            return fail(std::string(missing_feature_text("toggle-turbo")));
        if (shutdown && shutdown->set.load())
            return fail("ZizirurIzudur wird beendet — der Boost bleibt aus.");
        if (engine->status().active) {
            const auto after = optimizer::rollback_all_optimizations(*engine, *watchdog);
            if (after.active) return fail(after.summary_message);
            return {};
        }
        shell::BoostConfig config;
        {
            // The options are copied so that the settings stay unlocked while the boost is
            // applied.
            std::lock_guard lock(settings->mutex);
            config = settings->settings.boost_config;
        }
        // The stored options may name processes of an earlier session.
        if (auto ok = optimizer::check_boost_targets(config); !ok)
            return fail("Boost nicht gestartet — " + ok.error() +
                        " Bitte den Turbo einmal auf der Turbo-Seite starten.");
        const auto status = optimizer::apply_turbo_boost(*engine, config, *monitor, *watchdog);
        if (!status.active) return fail("ZizirurIzudur wird beendet — der Boost bleibt aus.");
        return {};
    };
}

void emit_hotkey_action(const EventSink& sink, const Json& payload) {
    if (!sink) return;
    // An exception that left the hotkey thread's function would end the whole process.
    try {
        sink(std::string(kHotkeyActionEvent), payload);
    } catch (const std::exception&) {
        // An event that cannot be sent is dropped.
    }
}

void run_hotkey_action(std::string_view action, const HotkeyToggles& toggles, const EventSink& sink) {
    const auto& toggle = toggle_of(action, toggles);
    const Result<void> done =
        toggle ? toggle() : Result<void>(fail(std::string(missing_feature_text(action))));
    if (done) {
        emit_hotkey_action(sink, Json(std::string(action)));
        return;
    }
    Json failure = Json::object();
    failure["action"] = std::string(action);
    failure["error"] = done.error();
    emit_hotkey_action(sink, failure);
}

Result<void> start_hotkey_thread(std::shared_ptr<GlobalHotkeysManager> manager, HotkeyToggles toggles,
                                 EventSink sink) {
    manager->started.exchange(true);
    // The lambda takes manager by move, so after a failed thread start only this second pointer
    // can still reach it to clear started.
    const auto kept = manager;
    try {
        std::thread([manager = std::move(manager), toggles = std::move(toggles),
                     sink = std::move(sink)]() mutable {
            hotkey_thread(manager, toggles, sink);
            toggles = {}; // the engines' handles go before the thread says it is done
            sink = {};
            // ended changes under the mutex, so a waiter cannot miss the notification between
            // testing it and falling asleep.
            std::lock_guard lock(manager->mutex);
            manager->ended = true;
            manager->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        kept->started.exchange(false);
        return fail("failed to spawn thread");
    }
    return {};
}

// If no hotkey thread was started, ended stays false and the call uses up the whole wait before it
// returns false; started tells the two cases apart.
bool stop_hotkey_thread(GlobalHotkeysManager& manager, std::chrono::milliseconds wait) {
    manager.stop_requested.exchange(true);
    if (const auto id = manager.thread_id.load(); id != 0) platform::post_thread_quit(id);
    std::unique_lock lock(manager.mutex);
    return manager.changed.wait_for(lock, wait, [&] { return manager.ended; });
}

// The indices rely on the order of kHotkeys: turbo, clarity, framegen.
Json get_hotkeys_status(const GlobalHotkeysManager& manager) {
    Json j = Json::object();
    j["registered"] = manager.registered.load();
    j["turbo_shortcut"] = std::string(kHotkeys[0].shortcut);
    j["clarity_shortcut"] = std::string(kHotkeys[1].shortcut);
    j["framegen_shortcut"] = std::string(kHotkeys[2].shortcut);
    return j;
}

} // namespace zz::shell
