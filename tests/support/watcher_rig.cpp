/*
 * Builds the optimizer, journal, settings and watcher and bundles what a watcher pass needs into
 * services. The watcher itself stays outside the bundle, so a test hands services to it. The
 * machine must be set up before the rig is built, and add_turbo_tools() supplies the programs the
 * turbo runs.
 */
#include "support/watcher_rig.hpp"

#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "shell/settings.hpp"

namespace zz::testing {

WatcherRig::WatcherRig(const std::filesystem::path& root)
    : optimizer(optimizer::OptimizerEngine::create(nullptr, nullptr)),
      watchdog(std::make_shared<optimizer::WatchdogManager>(optimizer::RollbackJournal{},
                                                            root / "rollback_journal.json", std::nullopt,
                                                            std::nullopt, platform::current_process_id(), nullptr)),
      settings(std::make_shared<shell::SettingsState>()),
      watcher(std::make_shared<games::GameWatcherEngine>(shell::AutoGameTriggerConfig{true, false, 6})) {
    // Switched off so that a pass leaves the GPU profile out of the turbo.
    settings->settings.boost_config.gpu_boost_profile = shell::GpuBoostProfile::off;
    // services holds the rig's own settings object, so a later change through settings reaches the
    // watcher.
    services = {.optimizer = optimizer,
                .watchdog = watchdog,
                .monitor = optimizer::LiveMonitorHandle::create(),
                .gpu = optimizer::GpuHardwareBoostEngine::create(),
                .settings = settings,
                .studios = {},
                .turbo_settle = {}};
}

void WatcherRig::add_turbo_tools(sim::Machine& m) {
    m.tools.push_back({.program = "powercfg.exe"});
    m.tools.push_back({.program = "bcdedit.exe"});
}

} // namespace zz::testing
