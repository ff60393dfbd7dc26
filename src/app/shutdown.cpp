#include "app/shutdown.hpp"

#include "app/hotkeys.hpp"
#include "audio/soundboard.hpp"
#include "audio/voice_fx.hpp"
#include "audits/firewall.hpp"
#include "audits/network_workers.hpp"
#include "audits/present_events.hpp"
#include "core/time.hpp"
#include "display/color_studio.hpp"
#include "display/crosshair_engine.hpp"
#include "display/display_clarity.hpp"
#include "framegen/gpu_framegen.hpp"
#include "games/game_watcher.hpp"
#include "input/controller_live.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/threads.hpp"
#include "shell/shutdown_flag.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zz::shell {
namespace {

// What the steps could not put back and which workers did not end; the journal is
// marked clean only when both stay empty.
struct ShutdownLeftovers {
    std::vector<std::string> left;

    void not_stopped(std::string_view worker) { left.push_back(fmt::format("Thread „{}“ nicht beendet", worker)); }
    void add(const std::vector<std::string>& more) { left.insert(left.end(), more.begin(), more.end()); }
};

// Ends a worker through its engine's stop (which waits for it), but never longer than
// the wait: a stuck worker is named and the shutdown goes on. Its engine is held by
// the stop until the worker has really ended.
template <class Engine, class Stop>
void stop_worker(const std::shared_ptr<Engine>& engine, std::string_view worker, Stop stop,
                 std::chrono::milliseconds wait, ShutdownLeftovers& out) {
    if (!engine) return;
    if (!threads::finish_within([engine, stop] { stop(*engine); }, wait)) out.not_stopped(worker);
}

} // namespace

void graceful_shutdown(const StateRegistry& states, std::chrono::milliseconds wait) {
    ShutdownLeftovers out;
    const auto watchdog = states.get<optimizer::WatchdogManager>();

    // Every worker that could start a change has ended (or is named) before the first
    // step that puts something back, and every engine refuses new changes from here on.
    // The game watcher first: no pass boosts after this point.
    stop_worker(states.get<games::GameWatcherEngine>(), "game-watcher", [](auto& w) { w.stop(); }, wait, out);
    // Commands already running on the pool finish first; new ones are refused once the
    // flag is set. One that is still busy (a texture run, a benchmark) finds every
    // engine closed and changes nothing more; it is named beside the journal.
    std::vector<std::string> busy;
    if (auto flag = states.get<ShutdownFlag>()) busy = flag->wait_for_commands(wait);
    // Programs blocked in the firewall are blocked for this run only.
    if (const auto kept = audits::clear_firewall_blocks_for_exit(audits::network_store()); kept > 0)
        out.left.push_back(fmt::format("{} Firewall-Sperren", kept));
    // The hotkey thread ends with its quit message; without a thread nothing is posted.
    if (auto hk = states.get<GlobalHotkeysManager>(); hk && hk->started.load())
        if (!stop_hotkey_thread(*hk, wait)) out.not_stopped("global-hotkeys");
    stop_worker(states.get<input::ControllerLiveEngine>(), "controller-live-monitor",
                [](auto& c) { c.stop(); }, wait, out);
    // The crosshair's window closes for good; its thread ends with it.
    if (auto xhair = states.get<display::CrosshairOverlayEngine>())
        if (!xhair->close_for_shutdown(wait)) out.not_stopped("crosshair-overlay");
    // A trace session outlives the process that started it.
    audits::stop_dxgi_etw_session();
    audits::stop_network_monitor(audits::network_store());
    // The overlay and its worker go before anything else is put back.
    stop_worker(states.get<framegen::GpuFrameGenEngine>(), framegen::kWorkerThreadName,
                [](auto& fg) { (void)fg.close_for_exit(); }, wait, out);
    // The soundboard's hotkeys and the voice changer's heartbeat; nothing of them
    // needs putting back (the plug-in switches itself off without the heartbeat).
    stop_worker(states.get<audio::Soundboard>(), "soundboard", [](auto& b) { b.stop(); }, wait, out);
    stop_worker(states.get<audio::VoiceFxEngine>(), "voice-fx", [](auto& v) { v.stop(); }, wait, out);

    // The turbo goes back before the GPU boost; no turbo can start after this point.
    if (auto opt = states.get<optimizer::OptimizerEngine>()) {
        optimizer::refuse_new_optimizations(*opt);
        if (watchdog) (void)optimizer::rollback_all_optimizations(*opt, *watchdog);
    }
    // The GPU gets its own power limit and clocks back; when it keeps them, its marker
    // still holds the originals for the watchdog.
    if (auto gpu = states.get<optimizer::GpuHardwareBoostEngine>())
        if (optimizer::apply_gpu_hardware_boost(*gpu, optimizer::GpuBoostProfile::off).active_profile !=
            optimizer::GpuBoostProfile::off)
            out.left.emplace_back("GPU-Leistungslimit und -Takt");
    // Neutral colours only when the user asked for them at exit; clarity's own ramp always goes.
    if (auto colours = states.get<display::ColorProfileEngine>()) out.add(colours->restore_neutral_on_exit());
    if (auto clarity = states.get<display::DisplayClarityEngine>())
        for (const auto& monitor : clarity->restore_original_gamma_for_exit())
            out.left.push_back("Display-Gamma auf " + monitor);

    if (!watchdog) return;
    if (!busy.empty()) {
        const auto names = fmt::format("{}", fmt::join(busy, ", "));
        (void)optimizer::watchdog_add_event(
            *watchdog, {timefmt::now_rfc3339_precise(), "WARN",
                        fmt::format("Beim Beenden liefen noch Befehle ({}); sie ändern nichts mehr.", names),
                        fmt::format("Commands still running at shutdown ({}); they change nothing any more.",
                                    names)});
    }
    // Clean only when everything came back and every worker ended; what is left stays
    // journaled for the watchdog and the next start.
    (void)optimizer::watchdog_mark_clean_shutdown(*watchdog, out.left);
}

} // namespace zz::shell
