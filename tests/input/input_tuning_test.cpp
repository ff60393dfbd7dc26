/*
 * Checks the input audit and the input fixes against a simulated Windows. A test first shapes the
 * machine with registry values, tools, faults or rights, then calls the code and compares the
 * outcome. touched() takes a picture of the affected settings, so two pictures can show that
 * nothing changed or that a restore brought the old state back. The fixes depend on the Windows
 * settings backup, which has to exist before their first write and is what the restore works from.
 */
#include "input/input_settings.hpp"
#include "input/input_tuning.hpp"
#include "input/usb_irq.hpp"
#include "optimizer/windows_backup.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::input;

namespace {

constexpr const char* kHkcu = "HKEY_CURRENT_USER\\";
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";

// The helpers are public because the setup functions in the audit's case table call them through
// an InputTuningSim reference, which protected access would not allow.
class InputTuningSim : public zz::testing::SimMachineTest {
  public:
    void tool(std::string program, std::vector<std::string> args, int exit_code, std::string out = {},
              std::uint32_t start_error = 0) {
        machine([&](sim::Machine& m) {
            // The entry goes in at the front, ahead of the entries the machine already has for the
            // same program.
            sim::Tool t{program, args, true, exit_code, out, "", "utf-8", false, start_error};
            m.tools.insert(m.tools.begin(), t);
        });
    }
    // Gives the audit powercfg's German wording, so it has to find the values without English
    // labels. Wechselstrom is mains and Gleichstrom is battery; index 0 means selective suspend is
    // off.
    void suspend_query(const std::string& ac, const std::string& dc) {
        tool("powercfg.exe", {"/query", "SCHEME_CURRENT", kUsbSettingsSubgroup, kUsbSelectiveSuspendSetting}, 0,
             "    Index der aktuellen Wechselstromeinstellung: 0x" + ac +
                 "\r\n    Index der aktuellen Gleichstromeinstellung: 0x" + dc + "\r\n");
    }
    void no_powercfg() {
        machine([](sim::Machine& m) {
            std::erase_if(m.tools, [](const sim::Tool& t) { return t.program == "powercfg.exe"; });
            m.power.plans.clear(); // the machine's own powercfg answers nothing either
        });
    }
    Json value(const std::string& key, const std::string& name) {
        const auto m = state();
        const auto k = m.registry.find(key);
        // A missing key and a missing value both give null, which differs from a stored entry. The
        // check comes first because a const Json must not be indexed with an absent name.
        if (k == m.registry.end() || !k->contains(name)) return nullptr;
        return (*k)[name];
    }
    // Every value the input fixes touch, as the registry holds them.
    Json touched() {
        // An entry holds type and data, so a value that comes back with another type counts as
        // changed, and null marks one that does not exist. The live mouse settings are added
        // because the simulated machine keeps them apart from the registry.
        Json out = Json::object();
        for (const auto& [key, name] : std::vector<std::pair<std::string, std::string>>{
                 {std::string(kHkcu) + "Control Panel\\Mouse", "SmoothMouseXCurve"},
                 {std::string(kHkcu) + "Control Panel\\Mouse", "SmoothMouseYCurve"},
                 {std::string(kHkcu) + "Control Panel\\Mouse", "MouseSpeed"},
                 {std::string(kHkcu) + "Control Panel\\Mouse", "MouseThreshold1"},
                 {std::string(kHkcu) + "Control Panel\\Mouse", "MouseThreshold2"},
                 {std::string(kHkcu) + "Control Panel\\Keyboard", "KeyboardDelay"},
                 {std::string(kHkcu) + "Control Panel\\Keyboard", "KeyboardSpeed"},
                 {std::string(kHkcu) + "Control Panel\\Desktop", "MenuShowDelay"},
                 {std::string(kHkcu) + kGameDvrKey, "AppCaptureEnabled"},
                 {std::string(kHkcu) + kGameConfigStoreKey, "GameDVR_Enabled"},
                 {std::string(kHklm) + kMouseQueueKey, "MouseDataQueueSize"},
                 {std::string(kHklm) + kKeyboardQueueKey, "KeyboardDataQueueSize"}})
            out[key + "|" + name] = value(key, name);
        const auto m = state();
        out["mouse"] = Json(m.input.mouse);
        return out;
    }
};

TEST_F(InputTuningSim, AuditScoresOnlyWhatWasRead) {
    struct Case {
        const char* name;
        std::function<void(InputTuningSim&)> setup;
        unsigned score;
        std::size_t recommendations;
    };
    const Case cases[] = {
        {"all tuned",
         [](InputTuningSim& t) {
             sim::update([](sim::Machine& m) {
                 m.input.mouse.acceleration = 0;
                 m.input.mouse.speed = 10;
                 m.registry[std::string(kHkcu) + kGameDvrKey]["AppCaptureEnabled"] = {{"type", "REG_DWORD"}, {"data", 0}};
                 m.registry[std::string(kHkcu) + kGameConfigStoreKey]["GameDVR_Enabled"] = {{"type", "REG_DWORD"},
                                                                                           {"data", 0}};
             });
             // Suspend off on mains is enough: it is still on for battery here, yet the score is
             // 100 with no advice.
             t.suspend_query("00000000", "00000001");
         },
         100, 0},
        {"nothing tuned, Game DVR values missing",
         [](InputTuningSim&) {
             sim::update([](sim::Machine& m) {
                 // Speed 12 is what the second line of advice quotes as 12/20. Game DVR counts as
                 // not disabled when its values are missing, which gives the fourth line.
                 m.input.mouse.speed = 12;
                 m.registry.erase(std::string(kHkcu) + kGameDvrKey);
             });
         },
         0, 4},
        // Unknown is not good: no points and no advice for what could not be read.
        {"nothing readable",
         [](InputTuningSim& t) {
             sim::update([](sim::Machine& m) {
                 m.faults["SPI_GETMOUSE"] = {5, -1, 0};
                 m.faults["SPI_GETMOUSESPEED"] = {5, -1, 0};
             });
             t.no_powercfg();
         },
         0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setup changes the shared machine, faults included, so each case starts again from the
        // default.
        sim::reset(sim::default_machine());
        c.setup(*this);
        const auto a = build_input_tuning_audit();
        EXPECT_EQ(a.score_pct, c.score);
        EXPECT_EQ(a.recommendations.size(), c.recommendations);
        // Every line has its English twin in the same place.
        EXPECT_EQ(a.recommendations_en.size(), c.recommendations);
        if (std::string(c.name) == "nothing tuned, Game DVR values missing") {
            EXPECT_NE(a.recommendations[1].find("12/20"), std::string::npos);
            EXPECT_NE(a.recommendations_en[1].find("12/20"), std::string::npos);
            EXPECT_NE(a.recommendations_en[3].find("Game DVR"), std::string::npos);
        }
        if (std::string(c.name) == "nothing readable") {
            // In JSON an unread setting must be null, as false would claim that it was read and
            // found not disabled.
            const Json j = a;
            EXPECT_TRUE(j["mouse_accel_disabled"].is_null());
            EXPECT_TRUE(j["mouse_speed_1_to_20"].is_null());
            EXPECT_TRUE(j["usb_selective_suspend_ac_disabled"].is_null());
            EXPECT_TRUE(j["usb_selective_suspend_dc_disabled"].is_null());
        }
    }
}

TEST_F(InputTuningSim, DwordReaderTakesOnlyFourByteDwords) {
    const std::string key = "Software\\ZzTest";
    machine([&](sim::Machine& m) {
        auto& k = m.registry[std::string(kHkcu) + key];
        // These three hold 24 in some form. The binary one even has the same four bytes as a DWORD
        // of 24, so only the type can tell them apart.
        k["dword"] = {{"type", "REG_DWORD"}, {"data", 24}};
        k["text"] = {{"type", "REG_SZ"}, {"data", "24"}};
        k["binary4"] = {{"type", "REG_BINARY"}, {"data", "18000000"}};
    });
    EXPECT_EQ(input_reg_get_dword(platform::RegRoot::current_user, key, "dword"), 24u);
    EXPECT_EQ(input_reg_get_dword(platform::RegRoot::current_user, key, "text"), std::nullopt);
    EXPECT_EQ(input_reg_get_dword(platform::RegRoot::current_user, key, "binary4"), std::nullopt);
    EXPECT_EQ(input_reg_get_dword(platform::RegRoot::current_user, key, "missing"), std::nullopt);
}

TEST_F(InputTuningSim, XInputPadsAndHidGameDevicesAreListed) {
    machine([](sim::Machine& m) {
        m.input.xinput = {{2, 7, 0, 32767, -32768, 0, 0, 255}};
        // Only HID entries (type 2) on page 1 with usage 5, gamepad, or 4, joystick, count, which
        // leaves the first two. The others fail on usage, type and page in turn.
        m.input.raw_devices = {{2, 1, 5}, {2, 1, 4}, {2, 1, 2}, {0, 1, 5}, {2, 12, 1}};
    });
    const auto a = build_input_tuning_audit();
    ASSERT_EQ(a.connected_controllers.size(), 1u);
    EXPECT_EQ(a.connected_controllers[0].slot_index, 2u);
    EXPECT_EQ(a.connected_controllers[0].name, "XInput Controller #3");
    EXPECT_FLOAT_EQ(a.connected_controllers[0].left_stick_y, 1.0f);
    // The raw range is lopsided, from -32768 to 32767. Dividing by 32767 alone would give
    // -1.00003, which this comparison refuses, so the low end has to come out as exactly -1.
    EXPECT_FLOAT_EQ(a.connected_controllers[0].right_stick_x, -1.0f);
    EXPECT_FLOAT_EQ(a.connected_controllers[0].right_trigger, 1.0f);
    EXPECT_EQ(a.hid_game_device_count, 2u);
}

TEST_F(InputTuningSim, SuspendCountsAsOffOnlyWhenBothWritesSucceeded) {
    // The mains write works and only the battery write exits with 1, which must still make the
    // whole call fail.
    tool("powercfg.exe", {"/setdcvalueindex", "SCHEME_CURRENT", kUsbSettingsSubgroup, kUsbSelectiveSuspendSetting, "0"},
         1);
    EXPECT_FALSE(disable_usb_selective_suspend());
    sim::reset(sim::default_machine());
    EXPECT_TRUE(disable_usb_selective_suspend());
    no_powercfg();
    machine([](sim::Machine& m) {
        // Here the program cannot even start: error 2 is file not found. The message expected
        // below names AC, so the mains write is the one tried first.
        m.tools.push_back({"powercfg.exe", {}, false, 0, "", "", "utf-8", false, 2});
    });
    const auto r = disable_usb_selective_suspend();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("powercfg AC fehlgeschlagen: "));
}

TEST_F(InputTuningSim, MouseSpeedIsLimitedAndQueuesNeedRights) {
    // A speed out of range is no error but is moved to the nearest limit: -4 and 0 become 1, 25
    // becomes 20, and 7 passes through.
    for (const auto& [asked, set] : std::vector<std::pair<int, int>>{{0, 1}, {-4, 1}, {25, 20}, {7, 7}}) {
        ASSERT_TRUE(set_mouse_speed(asked));
        EXPECT_EQ(state().input.mouse.speed, set);
    }
    machine([](sim::Machine& m) { m.elevated = false; });
    // Taken after the rights are gone, so the comparison covers just the refused call.
    const auto before = touched();
    const auto r = optimize_input_queues();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kQueuesNeedAdmin);
    EXPECT_EQ(touched(), before);
}

// The fixes keep every original in the Windows settings backup before they write, and
// the restore brings exactly those back: values that existed, values that did not,
// values of another type, and the mouse's own thresholds (not the Windows defaults).
TEST_F(InputTuningSim, FixesThenRestoreBringBackEveryValue) {
    optimizer::set_windows_backup_services({.restore_usb_irq = [] () -> Result<void> {
        if (auto r = restore_usb_irq_defaults(); !r) return fail(r.error());
        return {};
    }});
    machine([](sim::Machine& m) {
        m.elevated = true;
        // Thresholds 4 and 12 differ from the Windows defaults of 6 and 10, so a restore that
        // wrote defaults would be noticed.
        m.input.mouse = {4, 12, 2, 14};
        // The fixes create this value as 24, so the restore has to delete it again.
        m.registry[std::string(kHklm) + kMouseQueueKey].erase("MouseDataQueueSize");
        m.registry[std::string(kHklm) + kKeyboardQueueKey]["KeyboardDataQueueSize"] = {{"type", "REG_SZ"},
                                                                                       {"data", "100"}};
        m.registry[std::string(kHkcu) + "Control Panel\\Desktop"].erase("MenuShowDelay");
    });
    const auto before = touched();
    const auto fixed = apply_input_fixes();
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(fixed->mouse_accel_disabled, true);
    EXPECT_EQ(fixed->mouse_speed_1_to_20, 10u);
    EXPECT_TRUE(fixed->game_dvr_disabled);
    EXPECT_EQ(fixed->mouse_queue_size, 24u);
    // Without this check the final comparison would also pass if the fixes had changed nothing.
    EXPECT_NE(touched(), before);
    const auto restored = optimizer::restore_windows_settings_task();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->failed.empty()) << Json(restored->failed).dump();
    EXPECT_EQ(touched(), before);
    // Takes the hook out again so that later tests do not inherit it.
    optimizer::set_windows_backup_services({});
}

TEST_F(InputTuningSim, NoBackupNoChange) {
    // The backup cannot be written: nothing changes.
    machine([](sim::Machine& m) {
        m.elevated = true;
        // File writes fail while registry writes are left alone, so unchanged settings show that
        // the fixes stopped on their own.
        m.faults["WriteFile"] = {5, -1, 0};
    });
    const auto before = touched();
    const auto r = apply_input_fixes();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), optimizer::kNoWindowsBackup);
    EXPECT_EQ(touched(), before);
}

TEST_F(InputTuningSim, FailedCurveWriteIsReported) {
    // The fault is armed before the backup is taken, so the backup must get by without
    // RegSetValueExW for the error to name the curve.
    machine([](sim::Machine& m) { m.faults["RegSetValueExW"] = {5, 1, 0}; });
    // The first write after the backup is a curve.
    ASSERT_TRUE(optimizer::ensure_windows_backup());
    const auto r = apply_input_fixes();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Registry-Wert 'SmoothMouseXCurve' konnte nicht geschrieben werden.");
}

TEST_F(InputTuningSim, CurvesAreTheFlatOnes) {
    const auto x = smooth_mouse_x_curve();
    ASSERT_EQ(x.size(), 40u);
    // The casts matter where char is signed: 0xC0 would then read as -64 and not equal 192.
    EXPECT_EQ(static_cast<unsigned char>(x[8]), 0xC0);
    EXPECT_EQ(static_cast<unsigned char>(x[9]), 0xCC);
    EXPECT_EQ(static_cast<unsigned char>(x[10]), 0x0C);
    const auto y = smooth_mouse_y_curve();
    EXPECT_EQ(static_cast<unsigned char>(y[34]), 0xE0);
}

} // namespace
