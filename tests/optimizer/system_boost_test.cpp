/*
 * Checks what the tuning audit and the power plan queries conclude from a simulated machine. Each
 * test changes the registry, the scripted tools or the elevation through the fixture and then
 * calls the audit again, so a single test can walk through several states in order. Changes stay
 * in place until the next one, which makes the order of the steps inside a test part of its
 * meaning. Plan data comes from the text powercfg prints, the tuning flags from registry values,
 * and one flag also from the boot entry. Missing or unreadable data must end as "not tuned" or "no
 * plan", not as an error.
 */
#include "optimizer/system_boost.hpp"

#include "optimizer/power_plan.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::optimizer;

namespace {

// Ends in a backslash so that a key constant can be appended directly. With it the prefix is 19
// characters long, which is the offset the TCP test cuts off.
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";

// Builds one scripted answer that applies only when the argument matches. start_error makes the
// launch itself fail with that Windows error; exit_code lets the program run, print its text and
// then report failure. Callers need both, because the two failures reach the parser differently.
sim::Tool powercfg(std::string arg, std::string out, std::uint32_t start_error = 0, int exit_code = 0) {
    sim::Tool t;
    t.program = "powercfg.exe";
    t.args = {std::move(arg)};
    t.match_args = true;
    t.stdout_text = std::move(out);
    t.start_error = start_error;
    t.exit_code = exit_code;
    return t;
}

// The first entry carries the active marker after its name and the last one has an upper-case
// GUID. The parser must keep the marker out of the name and return the GUID in lower case.
const char* kEnglishList =
    "\r\nExisting Power Schemes (* Active)\r\n-----------------------------------\r\n"
    "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *\r\n"
    "Power Scheme GUID: a1841308-3541-4fab-bc81-f71556f20b4a  (Power saver)\r\n"
    "Power Scheme GUID: E9A42B02-D5DF-448D-AA00-03F14749EB61  (Ultimate Performance)\r\n";

class SystemBoostSim : public zz::testing::SimMachineTest {
  protected:
    // Creates the key and the value when they are missing. The 64-bit parameter keeps 0xFFFFFFFF
    // as 4294967295 instead of turning it into -1.
    void set_dword(const std::string& key, const std::string& name, std::int64_t v) {
        machine([&](sim::Machine& m) { m.registry[key][name] = Json{{"type", "REG_DWORD"}, {"data", v}}; });
    }
    void erase_key(const std::string& key) {
        machine([&](sim::Machine& m) { m.registry.erase(key); });
    }
    // Replaces the scripts of an earlier call as well, so one test can describe several machines
    // in turn. The new scripts go in front of the remaining tools.
    void powercfg_tools(std::vector<sim::Tool> tools) {
        machine([&](sim::Machine& m) {
            std::erase_if(m.tools, [](const sim::Tool& t) { return t.program == "powercfg.exe"; });
            m.power.plans.clear(); // only these scripts answer
            m.tools.insert(m.tools.begin(), tools.begin(), tools.end());
        });
    }
};

} // namespace

TEST_F(SystemBoostSim, DefaultPcReadsItsGermanPlansAndValues) {
    const auto a = system_boost_audit();
    EXPECT_EQ(a.active_power_plan_name, "Ausbalanciert");
    EXPECT_EQ(a.active_power_plan_guid, "381b4222-f694-41f0-9685-ff5bb260df2e");
    EXPECT_TRUE(a.ultimate_plan_available); // the High performance plan by its GUID
    EXPECT_FALSE(a.mmcss_optimized);
    EXPECT_FALSE(a.network_throttling_disabled);
    EXPECT_FALSE(a.tcp_nagle_disabled);
    EXPECT_FALSE(a.win32_priority_optimized);
    EXPECT_TRUE(a.mpo_disabled);
    EXPECT_FALSE(a.vbs_disabled);
    EXPECT_FALSE(a.transparency_disabled);
    EXPECT_TRUE(a.is_elevated_admin);

    const auto plans = list_power_plans();
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0], (PowerPlan{"381b4222-f694-41f0-9685-ff5bb260df2e", "Ausbalanciert"}));
    // The umlaut must survive the decoding of the tool's output for this comparison to hold.
    EXPECT_EQ(plans[1].name, "Höchstleistung");

    // The audit also travels as JSON. The eleven keys match the eleven fields checked above, so a
    // field added to or dropped from the conversion shows up as a wrong count.
    const Json j = a;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys.size(), 11u);
    EXPECT_TRUE(j.contains("active_power_plan_name") && j.contains("is_elevated_admin"));
}

TEST_F(SystemBoostSim, EnglishPlanListAndPlanNames) {
    powercfg_tools({powercfg("/getactivescheme",
                             "Power Scheme GUID: 381B4222-F694-41F0-9685-FF5BB260DF2E  (Balanced)\r\n"),
                    powercfg("/list", kEnglishList)});
    const auto plans = list_power_plans();
    // The heading and the dashed line contain no GUID and must not become entries, which leaves
    // three plans.
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0], (PowerPlan{"381b4222-f694-41f0-9685-ff5bb260df2e", "Balanced"}));
    EXPECT_EQ(plans[2], (PowerPlan{"e9a42b02-d5df-448d-aa00-03f14749eb61", "Ultimate Performance"}));
    const auto a = system_boost_audit();
    EXPECT_EQ(a.active_power_plan_name, "Balanced");
    EXPECT_EQ(a.active_power_plan_guid, "381b4222-f694-41f0-9685-ff5bb260df2e");
    EXPECT_TRUE(a.ultimate_plan_available);

    // Neither the High performance GUID nor an "ultimat" name: not available.
    powercfg_tools(
        {powercfg("/list", "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *\r\n"
                           "GUID: 11111111-2222-3333-4444-555555555555  (High perf copy)\r\n")});
    // There is no script for /getactivescheme here, so the answer rests on the list alone.
    EXPECT_FALSE(system_boost_audit().ultimate_plan_available);
    // The German word for ultimate counts.
    powercfg_tools({powercfg("/list", "GUID des Energieschemas: 11111111-2222-3333-4444-555555555555  "
                                      "(Ultimative Leistung)\r\n")});
    // "Ultimative" and "Ultimate" share the stem "ultimat", and the capital letter must not
    // matter.
    EXPECT_TRUE(system_boost_audit().ultimate_plan_available);
}

// A powercfg that cannot start, or that answers with an error and no plan, never
// looks like a plan: the audit says "Windows Standard" with an empty GUID.
TEST_F(SystemBoostSim, MissingOrFailingPowercfgIsNoPlan) {
    struct Case {
        const char* what;
        std::vector<sim::Tool> tools;
    };
    // The last case is the hardest for the parser: "(Fehler)" stands in parentheses just like a
    // plan name, but its line has no GUID.
    const std::vector<Case> cases = {
        {"absent", {}},
        {"start fails", {powercfg("/getactivescheme", "", 5), powercfg("/list", "", 5)}},
        {"error text",
         {powercfg("/getactivescheme", "Ungültige Parameter -- versuchen Sie \"/?\".\r\n", 0, 1),
          powercfg("/list", "Zugriff verweigert (Fehler)\r\n", 0, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        powercfg_tools(c.tools);
        EXPECT_FALSE(active_power_plan());
        EXPECT_TRUE(list_power_plans().empty());
        const auto a = system_boost_audit();
        EXPECT_EQ(a.active_power_plan_name, "Windows Standard");
        EXPECT_EQ(a.active_power_plan_guid, "");
        EXPECT_FALSE(a.ultimate_plan_available);
    }
}

TEST_F(SystemBoostSim, RegistryThresholds) {
    const std::string profile = std::string(kHklm) + kMultimediaProfileKey;
    const std::string games = std::string(kHklm) + kMultimediaGamesKey;
    const std::string prio = std::string(kHklm) + kPriorityControlKey;
    // 39 lies between two accepted values, so a range check from 38 to 40 would fail here. Only
    // listed values count as tuned.
    for (auto [v, want] : {std::pair{39, false}, {38, true}, {40, true}, {2, false}}) {
        set_dword(prio, "Win32PrioritySeparation", v);
        EXPECT_EQ(system_boost_audit().win32_priority_optimized, want) << v;
    }
    // The multimedia flag needs these three values together. Below, a Priority of 5 instead of 6
    // is enough to lose it, and so is a missing Priority.
    set_dword(profile, "SystemResponsiveness", 10);
    set_dword(games, "GPU Priority", 8);
    set_dword(games, "Priority", 6);
    set_dword(profile, "NetworkThrottlingIndex", 0xFFFFFFFFll);
    auto a = system_boost_audit();
    EXPECT_TRUE(a.mmcss_optimized);
    EXPECT_TRUE(a.network_throttling_disabled);
    set_dword(games, "Priority", 5);
    EXPECT_FALSE(system_boost_audit().mmcss_optimized);
    machine([&](sim::Machine& m) { m.registry[games].erase("Priority"); });
    EXPECT_FALSE(system_boost_audit().mmcss_optimized);

    set_dword(std::string(kHklm) + kDwmKey, "OverlayTestMode", 0);
    EXPECT_FALSE(system_boost_audit().mpo_disabled);
    // Transparency: only a readable 0 under the user's key.
    const std::string personalize = std::string("HKEY_CURRENT_USER\\") + kPersonalizeKey;
    set_dword(personalize, "EnableTransparency", 0);
    EXPECT_TRUE(system_boost_audit().transparency_disabled);
    erase_key(personalize);
    EXPECT_FALSE(system_boost_audit().transparency_disabled);
    // A read that fails counts as not tuned.
    set_dword(prio, "Win32PrioritySeparation", 38);
    machine([](sim::Machine& m) { m.faults["RegQueryValueExW"] = sim::Fault{5, -1}; });
    a = system_boost_audit();
    EXPECT_FALSE(a.win32_priority_optimized);
    EXPECT_FALSE(a.mpo_disabled);
}

TEST_F(SystemBoostSim, TcpInterfacesAndAcknowledgement) {
    const std::string base = std::string(kHklm) + kTcpipInterfacesKey + "\\";
    const std::string dhcp = base + "{2f6b1c3e-8d4a-4e5b-9c7d-1a2b3c4d5e6f}";
    const std::string fixed = base + "{7c1e9a20-3b5d-4f6e-8a9b-0c1d2e3f4a5b}";
    // The function returns paths without the root key, hence the cut of 19 characters. At first
    // only the DHCP interface has a usable address.
    EXPECT_EQ(tcpip_interfaces_with_ip(), (std::vector<std::string>{dhcp.substr(19)}));
    // DhcpIPAddress 0.0.0.0 with a static address in IPAddress qualifies through it.
    machine([&](sim::Machine& m) {
        m.registry[fixed]["IPAddress"] =
            Json{{"type", "REG_MULTI_SZ"}, {"data", Json::array({"10.0.0.5", "10.0.0.6"})}};
    });
    EXPECT_EQ(tcpip_interfaces_with_ip().size(), 2u);
    set_dword(dhcp, "TcpAckFrequency", 1);
    EXPECT_FALSE(system_boost_audit().tcp_nagle_disabled); // the static one is not tuned
    set_dword(fixed, "TcpAckFrequency", 1);
    set_dword(fixed, "TCPNoDelay", 1);
    EXPECT_TRUE(system_boost_audit().tcp_nagle_disabled);
    // No interface with an address: not tuned.
    machine([&](sim::Machine& m) {
        m.registry.erase(dhcp);
        m.registry.erase(fixed);
    });
    EXPECT_TRUE(tcpip_interfaces_with_ip().empty());
    // A plain "all interfaces are tuned" test would be true for an empty list, so the empty case
    // needs its own answer.
    EXPECT_FALSE(system_boost_audit().tcp_nagle_disabled);
}

// Walks through the two sources of the flag. When elevated and bcdedit answers, registry and boot
// entry must both say off; otherwise the registry value alone decides.
TEST_F(SystemBoostSim, VirtualisationBasedSecurity) {
    const std::string guard = std::string(kHklm) + kDeviceGuardKey;
    EXPECT_FALSE(system_boost_audit().vbs_disabled); // switched on in the registry
    set_dword(guard, "EnableVirtualizationBasedSecurity", 0);
    EXPECT_FALSE(system_boost_audit().vbs_disabled); // elevated: the boot entry says Auto
    machine([](sim::Machine& m) { m.power.boot_entry["hypervisorlaunchtype"] = "Off"; });
    EXPECT_TRUE(system_boost_audit().vbs_disabled);
    // Both ways to an answer are closed: the scripted tool and the simulated boot entry.
    machine([](sim::Machine& m) {
        std::erase_if(m.tools, [](const sim::Tool& t) { return t.program == "bcdedit.exe"; });
        m.power.boot_entry_answers = false;
    });
    EXPECT_TRUE(system_boost_audit().vbs_disabled); // no bcdedit: the registry decides
    // The log is emptied so that the loop below sees only what the next audit runs. Without
    // elevation it must not start bcdedit at all.
    machine([](sim::Machine& m) {
        m.elevated = false;
        m.tool_log.clear();
    });
    const auto a = system_boost_audit();
    EXPECT_TRUE(a.vbs_disabled);
    EXPECT_FALSE(a.is_elevated_admin);
    for (const auto& line : state().tool_log)
        EXPECT_EQ(line.find("bcdedit"), std::string::npos) << line;
}
