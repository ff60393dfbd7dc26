/*
 * Applies the administrator boost, the network-adapter settings and the overlay switch to a
 * simulated machine, then reads the registry back. Besides the return values, the checks look at
 * raw value data, the log of started tools and the Windows backup. Failures are injected by API
 * name through the machine's fault table, and they show which errors are reported and which are
 * passed over.
 */
#include "optimizer/system_boost.hpp"

#include "optimizer/windows_backup.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::optimizer;

namespace {

constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";
const std::string kClass = std::string(kHklm) + kNetworkAdapterClassKey + "\\";

class AdminBoostSim : public zz::testing::SimMachineTest {};

TEST_F(AdminBoostSim, WritesEveryValueAndReportsTheAudit) {
    const std::string games = std::string(kHklm) + kMultimediaGamesKey;
    machine([&](sim::Machine& m) {
        m.registry.erase(games); // a missing key is created by the first write
        m.tool_log.clear();
    });
    const auto a = apply_admin_max_power_boost_impl();
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->mmcss_optimized);
    EXPECT_TRUE(a->network_throttling_disabled);
    EXPECT_TRUE(a->tcp_nagle_disabled);
    EXPECT_TRUE(a->win32_priority_optimized);
    EXPECT_TRUE(a->transparency_disabled);
    EXPECT_TRUE(a->mpo_disabled); // the boost leaves the overlay value alone
    // The reply is compared with a fresh audit, so it has to describe the machine after the
    // writes, not before.
    EXPECT_EQ(*a, system_boost_audit());

    const auto m = state();
    EXPECT_EQ(m.registry[games]["Scheduling Category"]["data"], "High");
    EXPECT_EQ(m.registry[games]["Latency Sensitive"]["data"], "True");
    EXPECT_EQ(m.registry[std::string(kHklm) + kTimerRequestsKey]["GlobalTimerResolutionRequests"]["data"], 1);
    EXPECT_EQ(m.registry[std::string("HKEY_CURRENT_USER\\") + kGameBarKey]["AllowAutoGameMode"]["data"], 1);
    // These adapter properties are stored as text, so the expected data are the strings "0" and
    // "1", not numbers.
    for (const auto& [name, text] : {std::pair{"*InterruptModeration", "0"},
                                     {"*RSS", "1"},
                                     {"*FlowControl", "0"},
                                     {"EEE", "0"},
                                     {"EEELinkAdvertisement", "0"}})
        EXPECT_EQ(m.registry[kClass + "0001"][name]["data"], text) << name;
    std::string log;
    for (const auto& line : m.tool_log)
        log += line + "\n";
    EXPECT_NE(log.find("bcdedit.exe\" /set disabledynamictick yes"), std::string::npos) << log;
    // The backup was taken before the first change.
    const auto backup = load_windows_backup();
    ASSERT_TRUE(backup);
    for (const auto& v : backup->registry)
        if (v.name == "SystemResponsiveness") {
            // 0x14 is 20, the value before the boost; finding the boosted number here would mean
            // the backup ran too late.
            EXPECT_EQ(v.data, "0x14");
        }
}

TEST_F(AdminBoostSim, StopsAtAFailingSchedulerValue) {
    // The first write fails: its message is the reply and nothing after it runs.
    ensure_windows_backup();
    // The backup exists before the fault is armed, so the failure falls on the boost's own first
    // write.
    machine([](sim::Machine& m) { m.faults["RegCreateKeyExW"] = sim::Fault{5, 1}; });
    const auto a = apply_admin_max_power_boost_impl();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(),
              std::string("Kein Schreibzugriff auf HKLM\\") + kMultimediaProfileKey + " (Admin nötig).");
    const auto m = state();
    EXPECT_EQ(m.registry[std::string(kHklm) + kPriorityControlKey]["Win32PrioritySeparation"]["data"], 2);
}

TEST_F(AdminBoostSim, AdapterSelection) {
    machine([&](sim::Machine& m) {
        // An adapter key needs exactly four digits: 001 is too short, 00012 too long, and abcd is
        // no number. 0002 has the right form but gets no Characteristics here and is passed over;
        // 0003 gets the value 1 and is picked next to the existing 0001.
        for (const char* name : {"001", "00012", "abcd", "0002", "0003"})
            m.registry[kClass + name]["DriverDesc"] = Json{{"type", "REG_SZ"}, {"data", name}};
        m.registry[kClass + "0003"]["Characteristics"] = Json{{"type", "REG_DWORD"}, {"data", 1}};
    });
    const auto adapters = physical_network_adapters();
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_TRUE(adapters[0].ends_with("\\0001"));
    EXPECT_TRUE(adapters[1].ends_with("\\0003"));
    apply_nic_gaming_properties();
    const auto m = state();
    for (const char* name : {"001", "00012", "abcd", "0002"})
        EXPECT_FALSE(m.registry[kClass + name].contains("*RSS")) << name;
    EXPECT_EQ(m.registry[kClass + "0003"]["*RSS"]["data"], "1");
}

TEST_F(AdminBoostSim, OverlayFix) {
    const std::string dwm = std::string(kHklm) + kDwmKey;
    auto a = toggle_dwm_mpo_fix_impl(false);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->mpo_disabled);
    EXPECT_EQ(state().registry[dwm]["OverlayTestMode"]["data"], 0); // set to 0, not deleted
    a = toggle_dwm_mpo_fix_impl(true);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->mpo_disabled);
    // Switching overlays on again reports the audit even when the write fails.
    machine([](sim::Machine& m) { m.faults["RegSetValueExW"] = sim::Fault{5, -1}; });
    a = toggle_dwm_mpo_fix_impl(false);
    ASSERT_TRUE(a);
    // The write failed, so the audit still finds the fix from the step before. Success in this
    // direction therefore does not show that overlays are back on.
    EXPECT_TRUE(a->mpo_disabled);
    a = toggle_dwm_mpo_fix_impl(true);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Wert OverlayTestMode konnte nicht geschrieben werden.");
}

} // namespace
