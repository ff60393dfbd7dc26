/*
 * Checks the latency audit and the switch for the windowed flip upgrade against the registry,
 * timer and display of a simulated machine. The upgrade is one entry in a semicolon-separated list
 * inside a single registry string, so the string functions are tested first, then the read, change
 * and write-back of the whole value, including failures and parallel writers. The last tests build
 * the full audit from a tuned machine, switch settings off and compare the fields and the German
 * advice.
 */
#include "audits/latency.hpp"
#include "audits/registry_values.hpp"

#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace zz;

// Key and value are compared after trimming, and the key ignores case. The value must be exactly
// 1, so 10 does not count as enabled, and neither does a key without an equals sign.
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
    // The base fixture's machine already has the upgrade switched on. Once the key is erased the
    // answer is false, so a missing setting counts as off and not as an error.
    EXPECT_TRUE(audits::windowed_flip_upgrade_enabled());
    machine([](sim::Machine& m) {
        m.registry.erase("HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences");
    });
    EXPECT_FALSE(audits::windowed_flip_upgrade_enabled());
}

// Matching entries are rewritten in place with the caller's spelling of the key, and a missing one
// is appended. Rewriting duplicates too keeps the first-entry rule of the reader and the rest of
// the list in agreement. Empty entries disappear, while an entry without a value, such as b,
// stays, and the result ends with a semicolon.
TEST(DirectXSettings, SetListValueRewritesEveryEntryOfTheKey) {
    struct Case {
        const char* before;
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        {"", "1", "SwapEffectUpgradeEnable=1;"},
        {"VRROptimizeEnable=0 ; swapeffectupgradeenable=0", "1",
         "VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;"},
        {"SwapEffectUpgradeEnable=1;", "1", "SwapEffectUpgradeEnable=1;"},
        {"a=1;SWAPEFFECTUPGRADEENABLE=0;;b;swapeffectupgradeenable = 1;", "0",
         "a=1;SwapEffectUpgradeEnable=0;b;SwapEffectUpgradeEnable=0;"},
        {" ; ;", "1", "SwapEffectUpgradeEnable=1;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audits::set_list_value(c.before, "SwapEffectUpgradeEnable", c.value), c.after) << c.before;
}

class LatencyAuditSim : public zz::testing::SimMachineTest {
  protected:
    static constexpr const char* kPrefs =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences";
    Json settings_value() { return state().registry[kPrefs]["DirectXUserGlobalSettings"]; }
    // Every setting as a gamer wants it, so that each test turns one off.
    void all_tuned() {
        machine([](sim::Machine& m) {
            // The values are minimum, maximum and current resolution in units of 100 ns: 156250 is
            // 15.625 ms and 5000 is 0.5 ms. The minimum resolution is therefore the longest
            // period.
            m.hardware.timer = {156250, 5000, 5000};
            m.registry["HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers"]
                      ["HwSchMode"] = {{"type", "REG_DWORD"}, {"data", 2}};
            m.registry
                ["HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_10DE&DEV_2786&SUBSYS_1\\4&"
                 "abc&0&0008\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties"]
                ["MSISupported"] = {{"type", "REG_DWORD"}, {"data", 1}};
        });
    }
};

TEST_F(LatencyAuditSim, SwitchKeepsTheOtherEntriesAndReadsBack) {
    // The result carries the state read back after the write, or an error. Comparing it with false
    // checks both, since an error equals neither true nor false.
    ASSERT_EQ(audits::set_windowed_flip_upgrade(false), false);
    EXPECT_EQ(settings_value()["data"], "VRROptimizeEnable=0;SwapEffectUpgradeEnable=0;");
    EXPECT_FALSE(audits::windowed_flip_upgrade_enabled());
    ASSERT_EQ(audits::set_windowed_flip_upgrade(true), true);
    // Repeating the switch must not add a second entry; the text compared below holds the key
    // once.
    ASSERT_EQ(audits::set_windowed_flip_upgrade(true), true);
    EXPECT_EQ(settings_value()["data"], "VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;");
    EXPECT_TRUE(audits::windowed_flip_upgrade_enabled());
    // A missing key is created.
    machine([](sim::Machine& m) { m.registry.erase(kPrefs); });
    // ASSERT_TRUE on the result only asks whether the call succeeded. The text below shows that
    // the entry was set.
    ASSERT_TRUE(audits::set_windowed_flip_upgrade(true));
    EXPECT_EQ(settings_value()["data"], "SwapEffectUpgradeEnable=1;");
    EXPECT_TRUE(state().control.open_keys.empty());
}

TEST_F(LatencyAuditSim, ALongValueIsReadWholeAndAnUnreadableOneIsNeverOverwritten) {
    std::string many;
    // The 400 entries come to 4290 characters (10 of 9, 90 of 10 and 300 of 11). A read cut off at
    // a fixed buffer would lose entries on the write-back.
    for (int i = 0; i < 400; ++i)
        many += "Entry" + std::to_string(i) + "=1;";
    machine([&](sim::Machine& m) { m.registry[kPrefs]["DirectXUserGlobalSettings"]["data"] = many; });
    ASSERT_TRUE(audits::set_windowed_flip_upgrade(true));
    EXPECT_EQ(settings_value()["data"], many + "SwapEffectUpgradeEnable=1;");

    struct Case {
        const char* fault; // nullptr: the value has another type
        std::uint32_t code;
        const char* text;
    };
    // The cases follow the order of the steps: read, create the key, write. The wrong type needs
    // no injected fault, because the read itself reports 1630 for REG_BINARY, so its code field is
    // unused.
    for (const auto& c : {Case{"RegGetValueW", 5, "RegGetValueW fehlgeschlagen: WIN32_ERROR(5)"},
                          Case{nullptr, 0, "RegGetValueW fehlgeschlagen: WIN32_ERROR(1630)"},
                          Case{"RegCreateKeyExW", 5, "RegCreateKeyExW fehlgeschlagen: WIN32_ERROR(5)"},
                          Case{"RegSetValueExW", 1021, "RegSetValueExW fehlgeschlagen: WIN32_ERROR(1021)"}}) {
        SCOPED_TRACE(c.text);
        const Json before = c.fault ? Json{{"type", "REG_SZ"}, {"data", "A=1;"}}
                                    : Json{{"type", "REG_BINARY"}, {"data", "A=1;"}};
        machine([&](sim::Machine& m) {
            // The value is put back in each round, so a case does not depend on what the one
            // before it left behind.
            m.registry[kPrefs]["DirectXUserGlobalSettings"] = before;
            if (c.fault) m.faults[c.fault] = {c.code, 1};
        });
        auto r = audits::set_windowed_flip_upgrade(true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
        // A failure at any of the steps must leave data and type as they were. Treating an
        // unreadable value as empty would replace the user's other entries with a single one.
        EXPECT_EQ(settings_value(), before);
        // The failed write comes after the key was opened, so this also covers closing the handle
        // on the error path.
        EXPECT_TRUE(state().control.open_keys.empty());
    }
}

// Each rewrite reads the whole string, changes one entry and writes it back. Unless that cycle
// excludes other writers, two threads can start from the same text and the later write drops the
// earlier entry.
TEST_F(LatencyAuditSim, ConcurrentRewritesLoseNoEntry) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([i] {
            // i * 10 + k gives 20 different keys: 0 to 4, 10 to 14, 20 to 24 and 30 to 34. The
            // results are discarded because the final text is what gets checked.
            for (int k = 0; k < 5; ++k)
                (void)audits::rewrite_directx_preference(audits::kDirectXGlobalSettings,
                                                         "Key" + std::to_string(i * 10 + k), "1",
                                                         platform::kKeyWrite);
        });
    for (auto& w : writers)
        w.join();
    const auto text = settings_value()["data"].get<std::string>();
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 5; ++k)
            EXPECT_NE(text.find("Key" + std::to_string(i * 10 + k) + "=1;"), std::string::npos) << text;
}

TEST_F(LatencyAuditSim, AuditReadsEachSettingAndAdvises) {
    all_tuned();
    auto a = audits::build_latency_audit(true);
    EXPECT_DOUBLE_EQ(a.timer_min_ms, 15.625);
    EXPECT_DOUBLE_EQ(a.timer_max_ms, 0.5);
    EXPECT_DOUBLE_EQ(a.timer_current_ms, 0.5);
    EXPECT_TRUE(a.timer_boost_active);
    EXPECT_TRUE(a.windowed_flip_upgrade_enabled);
    EXPECT_TRUE(a.hags_enabled);
    EXPECT_TRUE(a.game_mode_enabled); // no AutoGameModeEnabled value: on
    EXPECT_EQ(a.gpu_msi_mode_enabled, true);
    EXPECT_DOUBLE_EQ(a.display_refresh_hz, 165);
    EXPECT_TRUE(a.is_elevated_admin);
    EXPECT_EQ(a.recommendations,
              std::vector<std::string>{"Alle Windows-Grundeinstellungen für Spiele sind gesetzt."});
    const auto j = Json(a);
    // The keys are collected in iteration order, so this fixes the order of the fields in the JSON
    // as well as their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"timer_min_ms", "timer_max_ms", "timer_current_ms",
                                              "timer_boost_active", "windowed_flip_upgrade_enabled",
                                              "hags_enabled", "game_mode_enabled", "gpu_msi_mode_enabled",
                                              "display_refresh_hz", "dwm_composition_interval_ms",
                                              "is_elevated_admin", "recommendations", "recommendations_en"}));

    // Everything off, in the advice's order; a timer of 3 ms is shown with two decimals.
    machine([](sim::Machine& m) {
        // 30000 units of 100 ns are 3 ms, which is above the limit for advice and appears as 3.00.
        m.hardware.timer.current = 30000;
        m.registry["HKEY_CURRENT_USER\\Software\\Microsoft\\GameBar"]["AutoGameModeEnabled"] = {
            {"type", "REG_DWORD"}, {"data", 0}};
        m.registry["HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers"]["HwSchMode"]
                  ["data"] = 1;
        // The contains test keeps the loop from adding MSISupported to keys that never had it.
        for (auto it = m.registry.begin(); it != m.registry.end(); ++it)
            if (it.value().contains("MSISupported")) it.value()["MSISupported"]["data"] = 0;
        m.registry.erase(kPrefs);
    });
    a = audits::build_latency_audit(false);
    ASSERT_EQ(a.recommendations.size(), 5u);
    EXPECT_THAT(a.recommendations[0], ::testing::StartsWith("DXGI Flip-Model-Upgrade"));
    EXPECT_EQ(a.recommendations[1],
              "System-Timer liegt aktuell bei 3.00 ms — Turbo-Boost schaltet sauber auf 0,50 ms "
              "für präzisere Frame-Timings.");
    EXPECT_THAT(a.recommendations[2], ::testing::StartsWith("Hardware-Accelerated GPU Scheduling"));
    EXPECT_THAT(a.recommendations[3], ::testing::StartsWith("Windows Game Mode ist deaktiviert"));
    EXPECT_THAT(a.recommendations[4], ::testing::StartsWith("GPU läuft nicht im PCIe MSI-Interrupt-Modus"));
}

TEST_F(LatencyAuditSim, EdgeCasesOfTheAdvice) {
    all_tuned();
    // Exactly 2.0 ms gives no timer line; no MSISupported anywhere is null and no line.
    machine([](sim::Machine& m) {
        // 20000 units are 2.0 ms. The advice starts above that value, not at it.
        m.hardware.timer.current = 20000;
        for (auto it = m.registry.begin(); it != m.registry.end(); ++it)
            it.value().erase("MSISupported");
    });
    auto a = audits::build_latency_audit(false);
    EXPECT_EQ(a.gpu_msi_mode_enabled, std::nullopt);
    EXPECT_EQ(a.recommendations,
              std::vector<std::string>{"Alle Windows-Grundeinstellungen für Spiele sind gesetzt."});
    EXPECT_TRUE(Json(a)["gpu_msi_mode_enabled"].is_null());
    // No adapter: null as well; unreadable values fall back without failing the audit.
    machine([](sim::Machine& m) {
        m.hardware.adapters.clear();
        // When the query fails the audit assumes 15.625 ms as the current timer. That is above 2
        // ms and explains the single line of advice; the unknown MSI state adds none.
        m.faults["NtQueryTimerResolution"] = {0xC0000001, 1};
        // A zero denominator has no usable quotient, and the audit still has to finish.
        m.hardware.dwm_refresh_denominator = 0;
    });
    a = audits::build_latency_audit(false);
    EXPECT_EQ(a.gpu_msi_mode_enabled, std::nullopt);
    EXPECT_DOUBLE_EQ(a.timer_current_ms, 15.625);
    EXPECT_EQ(a.recommendations.size(), 1u); // the timer line
}
