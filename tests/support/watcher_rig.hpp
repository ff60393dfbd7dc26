#pragma once
// The engines a game watcher's pass works with, built on the simulated machine of a
// SimMachineTest, for the tests that drive the watcher with their own clock.
#include "games/game_watcher.hpp"
#include "platform/sim/machine.hpp"

#include <filesystem>
#include <memory>

namespace zz::testing {

struct WatcherRig {
    // The turbo's journal lives under root; the trigger is on with a 6 s grace.
    explicit WatcherRig(const std::filesystem::path& root);
    // The outside programs the turbo runs.
    static void add_turbo_tools(sim::Machine& m);

    std::shared_ptr<optimizer::OptimizerEngine> optimizer;
    std::shared_ptr<optimizer::WatchdogManager> watchdog;
    std::shared_ptr<shell::SettingsState> settings;
    std::shared_ptr<games::GameWatcherEngine> watcher;
    games::WatcherServices services;
};

} // namespace zz::testing
