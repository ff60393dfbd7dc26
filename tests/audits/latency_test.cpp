#include "audits/latency.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;

TEST(FlipModelUpgrade, FirstMatchingEntryDecides) {
    struct Case {
        const char* settings;
        bool enabled;
    };
    const Case cases[] = {
        {"SwapEffectUpgradeEnable=1;", true},
        {"VRROptimizeEnable=0; swapeffectupgradeenable = 1 ;", true},
        {"SwapEffectUpgradeEnable=0;SwapEffectUpgradeEnable=1;", false},
        {"SwapEffectUpgradeEnable=10;", false},
        {"SwapEffectUpgradeEnable;", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audits::flip_upgrade_entry_enabled(c.settings), c.enabled) << c.settings;
}

class FlipModelSim : public zz::testing::SimMachineTest {};

TEST_F(FlipModelSim, ReadsTheCurrentUsersDirectXSettings) {
    EXPECT_TRUE(audits::windowed_flip_upgrade_enabled());
    machine([](sim::Machine& m) {
        m.registry.erase("HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences");
    });
    EXPECT_FALSE(audits::windowed_flip_upgrade_enabled());
}
