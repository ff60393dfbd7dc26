#include "app/shutdown.hpp"

#include "audio/soundboard.hpp"
#include "audits/firewall.hpp"
#include "audits/network_workers.hpp"
#include "audits/present_events.hpp"
#include "display/crosshair_engine.hpp"
#include "display/color_studio.hpp"
#include "display/display_clarity.hpp"
#include "framegen/gpu_framegen.hpp"
#include "games/game_watcher.hpp"
#include "input/controller_live.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/watchdog.hpp"

namespace zz::shell {

void graceful_shutdown(const StateRegistry& states) {
    // The game watcher's thread has ended before anything is rolled back, so no pass
    // can boost after the rollback.
    if (auto watcher = states.get<games::GameWatcherEngine>()) watcher->stop();
    // The soundboard's hotkeys go with its thread; nothing of it needs putting back.
    if (auto board = states.get<audio::Soundboard>()) board->stop();
    // Programs blocked in the firewall are blocked for this run only.
    audits::clear_firewall_blocks();
    // The crosshair's window closes for good; its thread ends with it.
    if (auto xhair = states.get<display::CrosshairOverlayEngine>()) xhair->close_for_shutdown();
    // A trace session outlives the process that started it.
    audits::stop_dxgi_etw_session();
    audits::stop_network_monitor(audits::network_store());
    // The controller monitor's thread ends and lets go of its device.
    if (auto ctrl = states.get<input::ControllerLiveEngine>()) ctrl->stop();
    // The overlay and its worker go before anything else is put back.
    if (auto fg = states.get<framegen::GpuFrameGenEngine>()) fg->stop();
    // The turbo goes back before the GPU boost; no turbo can start after this point.
    if (auto opt = states.get<optimizer::OptimizerEngine>()) {
        optimizer::refuse_new_optimizations(*opt);
        if (auto wd = states.get<optimizer::WatchdogManager>())
            (void)optimizer::rollback_all_optimizations(*opt, *wd);
    }
    // The GPU gets its own power limit and clocks back; when it keeps them, its marker
    // still holds the originals for the watchdog.
    std::vector<std::string> left;
    if (auto gpu = states.get<optimizer::GpuHardwareBoostEngine>())
        if (optimizer::apply_gpu_hardware_boost(*gpu, optimizer::GpuBoostProfile::off).active_profile !=
            optimizer::GpuBoostProfile::off)
            left.emplace_back("GPU-Leistungslimit und -Takt");
    // Neutral colours only when the user asked for them at exit; clarity's own ramp always goes.
    if (auto colours = states.get<display::ColorProfileEngine>()) colours->restore_neutral_on_exit();
    if (auto clarity = states.get<display::DisplayClarityEngine>()) (void)clarity->restore_original_gamma();
    // Clean only when everything came back; what is left stays journaled for the
    // watchdog and the next start.
    if (auto wd = states.get<optimizer::WatchdogManager>())
        (void)optimizer::watchdog_mark_clean_shutdown(*wd, left);
}

} // namespace zz::shell
