/*
 * Checks how hardware and driver measurements turn into a health report with issues, unchecked
 * items, a score and a grade. The plain tests start mostly from a desktop that passes all checks
 * and alter a few fields, so a lost point can be traced to the altered field. An unset optional
 * stands for a probe that failed, which leads to an entry under not_checked and not to an issue.
 * The fixture at the end runs the full path instead, from the simulated machine's probes through
 * build_pc_health_report, and makes probes fail on the machine itself.
 */
#include "audits/health_report.hpp"

#include "audits/hw_inventory.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/sim/state_probes.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace zz;
using audits::HealthMeasurements;

namespace {

// The integrated flag also picks the vendor: 0x1002 is the PCI vendor id of AMD, 0x10DE that of
// NVIDIA. The LUID text is what a test's primary_output_luid is matched with to find the adapter
// that drives the main monitor.
optimizer::GpuAdapterInfo adapter(std::string name, bool integrated, std::string luid, std::uint32_t device) {
    optimizer::GpuAdapterInfo a;
    a.name = std::move(name);
    a.is_integrated = integrated;
    a.luid_key = std::move(luid);
    a.vendor_id = integrated ? 0x1002 : 0x10DE;
    a.device_id = device;
    return a;
}

// A desktop on which every check measures and passes.
HealthMeasurements healthy_desktop() {
    HealthMeasurements m;
    // The third value is the current refresh rate and the fourth the highest supported one. They
    // are equal here, so there is nothing to gain.
    m.display = {2560, 1440, 144, 144, true, 144, 32, 0};
    m.hags_enabled = true;
    m.vbs_disabled = true;
    // The first flag says that the driver interface is present, the second that the driver is
    // tuned. With {true, false} an issue appears, with {false, false} none.
    m.nvidia = audits::NvidiaDriverFacts{true, true};
    m.amd_intel = audits::AmdIntelDriverFacts{"NVIDIA", false, false, false};
    m.usb_irq_optimized = true;
    m.nvml_available = true;
    m.rebar_enabled = true;
    m.ram_configured_mts = 6000;
    m.adapters = {adapter("NVIDIA GeForce RTX 4070", false, "0x00000000_0x0000D2F5", 0x2786),
                  adapter("AMD Radeon(TM) Graphics", true, "0x00000000_0x0000E1A0", 0x164E)};
    // Mains power and no battery mark the machine as a desktop, which keeps both laptop checks
    // quiet.
    m.power = platform::PowerStatusRaw{1, platform::kBatteryFlagNoBattery};
    // Same LUID as the first adapter: the monitor is plugged into the discrete card.
    m.primary_output_luid = std::optional<std::string>("0x00000000_0x0000D2F5");
    // The modules sit in slots A2 and B2 and so use two memory channels. The link entry carries
    // the ids of the discrete card, then the current and the maximum lane count, 16 of 16.
    m.inventory = audits::HwInventory{{{"DIMM_A2", "BANK 0", 34}, {"DIMM_B2", "BANK 2", 34}}, {{0x10DE, 0x2786, 16, 16}}};
    m.games = {{"Counter-Strike 2", 'C', false}};
    return m;
}

// Keeps the report's order and its duplicates, so a comparison with this list also fixes the
// sequence of the issues.
std::vector<std::string> ids(const audits::PcHealthReport& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues)
        out.push_back(i.id);
    return out;
}

std::vector<std::string> unchecked(const audits::PcHealthReport& r) {
    std::vector<std::string> out;
    for (const auto& u : r.not_checked)
        out.push_back(u.id);
    return out;
}

} // namespace

TEST(HealthReport, HealthyDesktopScoresFull) {
    const auto r = audits::assemble_health_report(healthy_desktop());
    EXPECT_TRUE(r.issues.empty());
    EXPECT_TRUE(r.not_checked.empty());
    EXPECT_EQ(r.score_pct, 100u);
    EXPECT_EQ(r.grade, "S+");
    EXPECT_EQ(r.resolution_label, "2560×1440");
    // The test with failed probes arrives at the same total: 12 checks named as not done plus 2
    // measured make 14.
    EXPECT_EQ(r.checks_measured, 14u);
    const auto j = Json(r);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // Fixes the names and the order of the first 13 keys, so the JSON type has to keep insertion
    // order. What follows them is not compared here.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 13),
              (std::vector<std::string>{"score_pct", "grade", "resolution_label", "current_hz", "max_supported_hz",
                                        "hags_enabled", "shader_cache_mb", "vbs_disabled", "rebar_enabled", "xmp_ok",
                                        "gpu_driver_tuned", "primary_gpu_vendor", "issues"}));
}

TEST(HealthReport, LaptopOnBatteryInBalancedMode) {
    auto m = healthy_desktop();
    // Off mains power and without the no-battery flag, the machine now counts as a laptop.
    m.power = platform::PowerStatusRaw{0, 0};
    m.power_mode_not_best = true;
    // A laptop's monitor is never "on the mainboard".
    m.primary_output_luid = std::optional<std::string>("0x00000000_0x0000E1A0");
    const auto r = audits::assemble_health_report(m);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"laptop_on_battery", "laptop_power_mode"}));
    // The two issues together cost 16 points. 84 is still a B, while the table further down has 85
    // as an A.
    EXPECT_EQ(r.score_pct, 84u);
    EXPECT_EQ(r.grade, "B");
}

TEST(HealthReport, EveryIssueAtOnce) {
    auto m = healthy_desktop();
    // 60 Hz on a monitor that can do 144 Hz gives the impact text below: 144 − 60 = 84.
    m.display = {2560, 1440, 60, 144, true, 60, 32, 0};
    m.vbs_disabled = false;
    m.nvidia = audits::NvidiaDriverFacts{true, false};
    m.amd_intel->primary_vendor = "AMD"; // its integrated adapter
    m.hags_enabled = false;
    m.usb_irq_optimized = false;
    m.xmp_likely_off = true;
    m.ram_configured_mts = 4800;
    m.rebar_enabled = false;
    // The letters are in lower case here and in upper case in the adapter's key. The issue is
    // still expected, so the LUID comparison must ignore case.
    m.primary_output_luid = std::optional<std::string>("0x00000000_0x0000e1a0");
    // A1 and A2 belong to the same channel, which makes them the wrong slots for two modules. The
    // two narrowed links yield one issue apiece, which is why gpu_pcie_lanes appears twice in the
    // expected list.
    m.inventory = audits::HwInventory{{{"DIMM_A1", "BANK 0", 34}, {"DIMM_A2", "BANK 2", 34}},
                                      {{0x10DE, 0x2786, 4, 16}, {0x10DE, 0x2786, 8, 16}}};
    m.games = {{"A", 'D', true}, {"B", 'D', true}, {"C", 'E', true}, {"D", 'D', true}, {"E", 'D', true}};
    const auto r = audits::assemble_health_report(m);
    EXPECT_EQ(ids(r), (std::vector<std::string>{"monitor_hz", "win11_vbs", "gpu_driver", "hags", "usb_irq", "ram_xmp",
                                                "rebar", "monitor_on_igpu", "ram_wrong_slots", "gpu_pcie_lanes",
                                                "gpu_pcie_lanes", "games_on_hdd"}));
    // Twelve deductions use up all 100 points, and the unsigned score has to stop at 0 and not
    // wrap around.
    EXPECT_EQ(r.score_pct, 0u);
    EXPECT_EQ(r.grade, "D");
    EXPECT_FALSE(r.gpu_driver_tuned);
    EXPECT_FALSE(r.xmp_ok);
    EXPECT_EQ(r.issues[0].fps_impact, "+84 Hz");
    // Every impact has its English twin, without a German word left in it.
    EXPECT_EQ(r.issues[0].fps_impact_en, "+84 Hz");
    // The blank after "oft" and "im" matters: without it, English words such as "often" or "limit"
    // would be reported as German.
    for (const auto& issue : r.issues)
        for (const char* german : {"bis", "oft ", "meist", "weniger", "für", "im ", "einige", "gleich"})
            EXPECT_EQ(issue.fps_impact_en.find(german), std::string::npos)
                << issue.id << ": " << issue.fps_impact_en;
    // The same German word is translated by its place: "bis" between two numbers becomes "to",
    // while "bis zu" in front of one becomes "up to".
    EXPECT_EQ(audits::fps_impact_en("oft −30 bis −50 %"), "often −30 to −50 %");
    EXPECT_EQ(audits::fps_impact_en("bis zu +30 %"), "up to +30 %");
    // The indexes from here on follow the expected id list above, for example 2 for gpu_driver, 6
    // for rebar and 11 for games_on_hdd. A new issue in between shifts them.
    EXPECT_EQ(r.issues[0].fix_action_id, "fix_monitor_hz");
    EXPECT_EQ(r.issues[2].fix_action_id, "fix_nvidia_driver");
    EXPECT_EQ(r.issues[2].title_de, "NVIDIA-Grafiktreiber nutzt die Standardeinstellungen");
    // Resizable BAR is reported without a fix action, so code that reads fix_action_id must accept
    // an empty value.
    EXPECT_EQ(r.issues[6].fix_action_id, std::nullopt);
    // A find result of 0 means that the text starts with this sentence; what comes after it is
    // left open.
    EXPECT_EQ(r.issues[7].detail_de.find("Dein Hauptmonitor läuft über die Prozessorgrafik (AMD Radeon(TM) "
                                         "Graphics). Steck das Kabel in einen Anschluss der NVIDIA GeForce RTX 4070"),
              0u);
    // Severity depends on how far the link is narrowed: 4 of 16 lanes is critical, 8 of 16 only a
    // hint.
    EXPECT_EQ(r.issues[9].severity, "critical");
    EXPECT_EQ(r.issues[10].severity, "info");
    EXPECT_EQ(r.issues[11].title_de, "5 Spiele liegen auf einer Festplatte (HDD)");
    // At most three names are written out. With five games the text lists A, B and C and counts
    // the other 5 − 3 = 2.
    EXPECT_TRUE(r.issues[11].detail_de.starts_with("A, B, C und 2 weitere auf Laufwerk D:, E:, D:. "));
    EXPECT_TRUE(r.issues[11].detail_en.starts_with("A, B, C and 2 more on drive D:, E:, D:. "));
}

TEST(HealthReport, EveryProbeFailedIsNotCheckedAndNotGraded) {
    HealthMeasurements m; // nothing could be read
    // The resolution and refresh rate then count as unread, so the monitor check goes to the
    // unchecked list and raises no issue.
    m.display.mode_read = false;
    m.vbs_disabled = true; // the system audit is trusted as it answers
    m.adapters = {adapter("NVIDIA GeForce RTX 4070", false, "0x00000000_0x0000D2F5", 0x2786)};
    // The drive type is unknown, which is not the same as false: the check is named as not done
    // and the game does not pass as being on an SSD.
    m.games = {{"Counter-Strike 2", 'C', std::nullopt}};
    const auto r = audits::assemble_health_report(m);
    EXPECT_TRUE(r.issues.empty());
    EXPECT_EQ(unchecked(r),
              (std::vector<std::string>{"monitor_hz", "gpu_driver", "hags", "usb_irq", "ram_xmp", "rebar",
                                        "monitor_on_igpu", "ram_channels", "gpu_pcie_lanes", "games_on_hdd",
                                        "laptop_on_battery", "laptop_power_mode"}));
    EXPECT_EQ(r.checks_measured, 2u);
    EXPECT_TRUE(r.incomplete);
    // With only 2 of 14 checks measured, the score of 100 would mislead, so the grade is withheld.
    EXPECT_EQ(r.grade, "?");
    EXPECT_EQ(r.score_pct, 100u); // nothing found, and nothing claimed: the grade says so
    EXPECT_EQ(r.not_checked[0].title_de, "Bildwiederholrate");

    // One probe missing: still graded, and that check is named.
    auto one = healthy_desktop();
    // 13 of 14 measured checks still earn a grade. These tests do not pin down where between 2 and
    // 13 a report becomes incomplete.
    one.usb_irq_optimized.reset();
    const auto r1 = audits::assemble_health_report(one);
    EXPECT_EQ(unchecked(r1), (std::vector<std::string>{"usb_irq"}));
    EXPECT_EQ(r1.grade, "S+");
    EXPECT_FALSE(r1.incomplete);
}

TEST(HealthReport, ScoresAndGrades) {
    // A case holds a change to the healthy desktop, and 100 minus its score is the price of that
    // change.
    struct Case {
        const char* what;
        std::function<void(HealthMeasurements&)> change;
        std::uint32_t score;
        const char* grade;
    };
    // The first two rows mark the tolerance of the monitor check: 60 Hz of 65 is accepted, 60 Hz
    // of 66 costs 22 points. Lanes are judged against the card's own maximum, so 4 of 4 is free
    // while 4 of 16 costs 15.
    const Case cases[] = {
        {"60 Hz of 65", [](auto& m) { m.display = {1920, 1080, 60, 65, true, 60, 32, 0}; }, 100, "S+"},
        {"60 Hz of 66", [](auto& m) { m.display = {1920, 1080, 60, 66, true, 60, 32, 0}; }, 78, "B"},
        {"vbs", [](auto& m) { m.vbs_disabled = false; }, 82, "B"},
        {"hags", [](auto& m) { m.hags_enabled = false; }, 92, "A"},
        {"hags key missing", [](auto& m) { m.hags_enabled.reset(); }, 100, "S+"},
        {"hz and vbs",
         [](auto& m) {
             // Deductions add up: 22 for the refresh rate and 18 for VBS leave 100 − 40 = 60.
             m.display = {1920, 1080, 60, 144, true, 60, 32, 0};
             m.vbs_disabled = false;
         },
         60, "C"},
        {"x8 of x16", [](auto& m) { m.inventory->pcie_links = {{0x10DE, 0x2786, 8, 16}}; }, 97, "S+"},
        {"x4 of x16", [](auto& m) { m.inventory->pcie_links = {{0x10DE, 0x2786, 4, 16}}; }, 85, "A"},
        {"x1 of x4", [](auto& m) { m.inventory->pcie_links = {{0x10DE, 0x2786, 1, 4}}; }, 97, "S+"},
        {"x4 of x4", [](auto& m) { m.inventory->pcie_links = {{0x10DE, 0x2786, 4, 4}}; }, 100, "S+"},
        {"one module", [](auto& m) { m.inventory->memory_modules.resize(1); }, 88, "A"},
        {"one LPDDR5 module", [](auto& m) { m.inventory->memory_modules = {{"DIMM_A1", "", 35}}; }, 100, "S+"},
        {"A1 and B1", [](auto& m) { m.inventory->memory_modules = {{"DIMM_A1", "BANK 0", 34}, {"DIMM_B1", "BANK 2", 34}}; },
         100, "S+"},
        {"no AMD or Intel, no NVIDIA interface",
         [](auto& m) { m.nvidia = audits::NvidiaDriverFacts{false, false}; }, 100, "S+"},
        {"AMD untuned",
         [](auto& m) {
             // The NVIDIA interface has to go first, so that the AMD facts in the next line decide
             // the driver check. The untuned driver costs 14 points.
             m.nvidia = audits::NvidiaDriverFacts{false, false};
             m.amd_intel = audits::AmdIntelDriverFacts{"AMD", true, false, false};
         },
         86, "A"},
        {"desktop without a discrete GPU",
         [](auto& m) {
             // Removes the discrete card, which is the first entry. A monitor on the integrated
             // graphics is then no issue, as there is no better connector to move it to.
             m.adapters.erase(m.adapters.begin());
             m.primary_output_luid = std::optional<std::string>("0x00000000_0x0000E1A0");
         },
         100, "S+"},
    };
    for (const auto& c : cases) {
        // A fresh desktop for each case keeps the changes of one row out of the next.
        auto m = healthy_desktop();
        c.change(m);
        const auto r = audits::assemble_health_report(m);
        EXPECT_EQ(r.score_pct, c.score) << c.what;
        EXPECT_EQ(r.grade, c.grade) << c.what;
    }
    // Repeats the untuned AMD case to look at the text and the fix action, which the table does
    // not compare.
    auto amd = healthy_desktop();
    amd.nvidia = audits::NvidiaDriverFacts{false, false};
    amd.amd_intel = audits::AmdIntelDriverFacts{"AMD", true, false, false};
    const auto r = audits::assemble_health_report(amd);
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].title_de, "AMD-Grafiktreiber nutzt die Standardeinstellungen");
    EXPECT_EQ(r.issues[0].fix_action_id, "fix_amd_intel_driver");
}

TEST(HealthReport, JoinNamesLimited) {
    using V = std::vector<std::string>;
    // The caller passes the joining words, so one function serves both languages. An empty list
    // gives an empty text, and the counted rest starts with the fourth name.
    EXPECT_EQ(audits::join_names_limited({}, "und", "weitere"), "");
    EXPECT_EQ(audits::join_names_limited(V{"A"}, "und", "weitere"), "A");
    EXPECT_EQ(audits::join_names_limited(V{"A", "B"}, "and", "more"), "A and B");
    EXPECT_EQ(audits::join_names_limited(V{"A", "B", "C"}, "und", "weitere"), "A, B und C");
    EXPECT_EQ(audits::join_names_limited(V{"A", "B", "C", "D"}, "und", "weitere"), "A, B, C und 1 weitere");
}

class HealthReportSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        sim::lay_out_seed_files(sim::default_machine()); // the installed games
        // The inventory result outlives a single report, so it is reset before and after a test;
        // otherwise one test could see the hardware read by another.
        audits::reset_hw_inventory();
    }
    void TearDown() override {
        audits::reset_hw_inventory();
        SimMachineTest::TearDown();
    }
    // Builds new engines for each report, so a second report in the same test shares only the
    // simulated machine and the stored inventory with the first.
    audits::PcHealthReport report(const audits::HealthReportSources& sources) {
        auto gpu = optimizer::GpuHardwareBoostEngine::create();
        auto ram = optimizer::RamBoostEngine::create();
        auto monitor = optimizer::LiveMonitorHandle::create();
        return audits::build_pc_health_report(*gpu, *ram, *monitor, sources);
    }
};

TEST_F(HealthReportSim, TheSimulatedPcAndItsUncheckedInputAudit) {
    audits::HealthReportSources sources;
    // The driver audits are plugged in as callbacks. Both report a tuned or irrelevant driver
    // here, and the USB audit is left out on purpose to see it listed as unchecked.
    sources.nvidia_driver = [] { return std::optional<audits::NvidiaDriverFacts>({true, true}); };
    sources.amd_intel_driver = [] { return std::optional<audits::AmdIntelDriverFacts>({{"NVIDIA"}, false, false, true}); };
    const auto r = report(sources); // no USB/IRQ audit plugged in
    EXPECT_EQ(r.current_hz, 60u);
    EXPECT_EQ(r.max_supported_hz, 144u);
    ASSERT_FALSE(r.issues.empty());
    // The simulated monitor runs at 60 of 144 Hz, and that issue comes first in the report.
    EXPECT_EQ(r.issues.front().id, "monitor_hz");
    const auto names = unchecked(r);
    EXPECT_NE(std::ranges::find(names, "usb_irq"), names.end());
    EXPECT_EQ(std::ranges::find(names, "ram_channels"), names.end());
    // Despite its name, this holds the ids of all issues found, which is why a memory issue is
    // looked up in it as well.
    const auto games = ids(r);
    EXPECT_EQ(std::ranges::find(games, "ram_wrong_slots"), games.end());
    EXPECT_NE(std::ranges::find(games, "games_on_hdd"), games.end()); // the ELDEN RING library on D:
}

TEST_F(HealthReportSim, ProbesThatFailOnTheMachineAreNamed) {
    sim::update_probe_state([](sim::ProbeState& s) {
        s.display.current_readable = false;
        s.power.readable = false;
        // Without seek penalty data no drive can be told to be a hard disk, so games_on_hdd
        // becomes unchecked. The unreadable power state above takes both laptop checks with it.
        s.seek_penalty.clear();
        s.compute.output_factory_fails = true;
    });
    machine([](sim::Machine& m) {
        // Finds the inventory call by its script in the fourth argument and keeps it from
        // starting, which leaves memory channels and PCIe lanes unread.
        for (auto& t : m.tools)
            if (t.args.size() == 4 && t.args[3] == audits::kHwInventoryScript) t.start_error = 2;
        // With this key gone, the HAGS setting is unknown and not off, so it costs no points.
        m.registry.erase("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers");
    });
    // Empty sources mean that neither the driver audits nor the USB audit are plugged in, which
    // accounts for gpu_driver and usb_irq in the list below.
    const auto r = report({});
    const auto names = unchecked(r);
    for (const char* id : {"monitor_hz", "gpu_driver", "hags", "usb_irq", "monitor_on_igpu", "ram_channels",
                           "gpu_pcie_lanes", "games_on_hdd", "laptop_on_battery", "laptop_power_mode"})
        EXPECT_NE(std::ranges::find(names, id), names.end()) << id;
    EXPECT_TRUE(r.incomplete);
    EXPECT_EQ(r.grade, "?");
    // The next report runs the inventory again.
    machine([](sim::Machine& m) {
        // Only the start error is taken back, without a reset of the inventory. The next report
        // can therefore succeed only if a failed run is not kept as the result.
        for (auto& t : m.tools)
            if (t.args.size() == 4 && t.args[3] == audits::kHwInventoryScript) t.start_error = 0;
    });
    const auto again = unchecked(report({}));
    EXPECT_EQ(std::ranges::find(again, "ram_channels"), again.end());
}
