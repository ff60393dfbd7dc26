/*
 * Exercises the backup, tweak and restore cycle of the Windows settings against a simulated
 * machine, so that registry, external tools, power plans and mouse can be set up, made to fail and
 * compared. Data runs from the machine into a snapshot, from there as JSON into the backup file,
 * through the parser and the normaliser, and back into the machine by the restore. The tests share
 * one order: prepare the machine, let ensure_windows_backup or a tweak write the file, change or
 * break something, then restore and look at both the result's group lists and the machine. An
 * entry that could not be read must stay distinct from one that did not exist throughout, since
 * the restore leaves the first alone and removes the second.
 */
#include "optimizer/windows_backup.hpp"

#include "core/text.hpp"
#include "optimizer/system_boost.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zz;
using namespace zz::optimizer;
namespace fs = std::filesystem;

namespace {

// The simulated registry is keyed by full hive names, while backup entries use the short forms
// HKLM and HKCU. These prefixes translate between the two.
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";
constexpr const char* kHkcu = "HKEY_CURRENT_USER\\";
const std::string kAdapter =
    std::string(kHklm) +
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0001";
// The default machine has an address on this interface, which is what makes its values part of the
// backup list. The normalising test takes the address away again.
const std::string kInterface =
    std::string(kHklm) + kTcpipInterfacesKey + "\\{2f6b1c3e-8d4a-4e5b-9c7d-1a2b3c4d5e6f}";

// Fixture over the simulated machine: machine() changes it, state() reads it, and the helpers
// below turn either into something a test can compare in one expression.
class WindowsBackupSim : public zz::testing::SimMachineTest {
  protected:
    fs::path backup_file() { return *windows_backup_path(); }
    // The backed-up values as the registry holds them now, by "key|name".
    std::map<std::string, Json> listed_values() {
        // Keys and value names are compared without regard to ASCII case, as the Windows registry
        // treats them. A value the registry does not hold is listed as null, so comparing two of
        // these maps also notices values that were wrongly created or deleted.
        std::map<std::string, Json> out;
        const auto m = state();
        std::vector<BackedUpEntry> all = backed_up_registry_values();
        for (auto& e : backed_up_adapter_values())
            all.push_back(e);
        for (const auto& e : all) {
            // Skips the five characters of the short hive and its backslash: "HKCU\Control
            // Panel\Mouse" becomes "HKEY_CURRENT_USER\" followed by "Control Panel\Mouse".
            const auto full =
                (e.key.starts_with("HKLM") ? std::string(kHklm) : std::string(kHkcu)) + e.key.substr(5);
            Json v = nullptr;
            for (auto k = m.registry.begin(); k != m.registry.end(); ++k)
                if (text::iequals_ascii(k.key(), full))
                    for (auto it = k->begin(); it != k->end(); ++it)
                        if (text::iequals_ascii(it.key(), e.name)) v = *it;
            out[e.key + "|" + e.name] = v;
        }
        return out;
    }
    // Adds a scripted answer for one exact command line. It goes to the front of the list, ahead
    // of the default machine's entries for the same program, and a test can therefore drop the
    // latest one by erasing the first element.
    void tool(std::string program, std::vector<std::string> args, int exit_code, std::string out = {},
              std::uint32_t start_error = 0) {
        machine([&](sim::Machine& m) {
            sim::Tool t;
            t.program = program;
            t.args = args;
            t.match_args = true;
            t.exit_code = exit_code;
            t.stdout_text = out;
            t.start_error = start_error;
            m.tools.insert(m.tools.begin(), t);
        });
    }
    // A boot entry as a German Windows prints it: the option name stays untranslated but its value
    // reads "Ja", so a reader that knows only "Yes" would miss it.
    void boot_entry_has_dynamic_tick_off() {
        tool("bcdedit.exe", {"/enum", "{current}"}, 0,
             "Windows-Startladeprogramm\r\nhypervisorlaunchtype    Auto\r\ndisabledynamictick      Ja\r\n");
    }
    std::string read(const fs::path& p) { return files::read_file(p).value_or("<none>"); }
};

// The whole cycle on the default PC: the first tweak takes the snapshot, later ones
// leave it byte for byte, the restore puts every value back exactly (values that
// existed, values that did not; a value that could not be read is left alone and
// its group reported), and deletes the file only once every group came back.
TEST_F(WindowsBackupSim, BackupTweakRestoreRoundTrip) {
    // A value the overlay fix changes that Windows does not have, and one the
    // snapshot cannot read.
    machine([](sim::Machine& m) {
        m.registry[std::string(kHklm) + kDwmKey].erase("OverlayTestMode");
        m.registry[std::string(kHkcu) + "Control Panel\\Desktop"]["MenuShowDelay"] =
            Json{{"type", "REG_FAKE"}, {"data", 7}};
    });
    // Taken after the two preparations and before the first tweak, because this is exactly the
    // state the snapshot sees and the restore has to reproduce.
    const auto before = listed_values();
    EXPECT_FALSE(get_restore_status().has_backup);

    ASSERT_TRUE(toggle_dwm_mpo_fix_impl(true));
    const auto first = read(backup_file());
    ASSERT_NE(first, "<none>");
    // A second, different tweak runs on an already changed machine. If it took a new snapshot, the
    // overlay tweak's value would be recorded as the original one.
    ASSERT_TRUE(apply_admin_max_power_boost_impl());
    EXPECT_EQ(read(backup_file()), first);
    const auto status = get_restore_status();
    EXPECT_TRUE(status.has_backup);
    EXPECT_FALSE(status.damaged_backup);

    const auto backup = load_windows_backup();
    ASSERT_TRUE(backup);
    // Looks up by name alone and returns the first match; a name that is not in the backup gives
    // an empty RegValue.
    auto find = [&](std::string_view name) {
        for (const auto& v : backup->registry)
            if (v.name == name) return v;
        return RegValue{};
    };
    // A DWORD is stored as hexadecimal text: the machine's 20 appears as 0x14.
    EXPECT_EQ(find("SystemResponsiveness").data, "0x14");
    EXPECT_EQ(find("SmoothMouseXCurve").kind, "REG_BINARY");
    // No kind together with unreadable == false means the value did not exist, which tells the
    // restore to delete it. MenuShowDelay below has no kind either, but its flag forbids touching
    // it.
    EXPECT_EQ(find("OverlayTestMode").kind, std::nullopt);
    EXPECT_FALSE(find("OverlayTestMode").unreadable);
    EXPECT_EQ(find("*FlowControl").data, "3");
    EXPECT_EQ(find("EEELinkAdvertisement").kind, std::nullopt); // the adapter had none
    // The pair holds the mains setting first and the battery setting second. False is a known
    // answer here; an empty optional would mean that the setting could not be read.
    EXPECT_EQ(backup->usb_suspend, (std::pair<std::optional<bool>, std::optional<bool>>{false, false}));
    EXPECT_EQ(backup->dynamic_tick_disabled, false);
    // A value of a type the registry cannot hand over is marked, not taken for absent.
    EXPECT_TRUE(find("MenuShowDelay").unreadable);
    EXPECT_EQ(find("MenuShowDelay").kind, std::nullopt);

    EXPECT_EQ(backup->mouse_accel_disabled, false);
    EXPECT_EQ(backup->mouse_speed, 10);

    // The tweaks took; the mouse was changed too.
    machine([](sim::Machine& m) { m.input.mouse = {0, 0, 0, 14}; });
    EXPECT_NE(listed_values(), before);
    EXPECT_TRUE(system_boost_audit().mpo_disabled);

    auto result = restore_windows_settings_task();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->from_backup);
    // One unreadable value, MenuShowDelay, is enough to put its whole group among the failed ones,
    // although the group's other values are written.
    EXPECT_EQ(result->failed, std::vector<std::string>{"Maus und Tastatur"}) << Json(*result).dump();
    EXPECT_TRUE(result->needs_restart);
    // The comparison is on the whole vector, so the order in which the groups are reported counts
    // too. This test installs no memory compression service, and that group is not expected.
    EXPECT_EQ(result->restored,
              (std::vector<std::string>{"Windows-Spieleinstellungen", "Netzwerk", "Hintergrundaufnahme",
                                        "GPU-Planung (HAGS)", "Speicher-Integrität (VBS)",
                                        "Optimierungen für Spiele im Fenster", "USB-Energiesparen",
                                        "Dynamischer Tick"}));
    // Includes the value of the odd type: it must still hold what it held before, neither deleted
    // nor replaced.
    EXPECT_EQ(listed_values(), before);
    EXPECT_TRUE(fs::exists(backup_file()));
    // Once the value can be read and written, the next restore completes and deletes the file.
    machine([](sim::Machine& m) {
        m.registry[std::string(kHkcu) + "Control Panel\\Desktop"]["MenuShowDelay"] =
            Json{{"type", "REG_SZ"}, {"data", "400"}};
    });
    // The old file marks MenuShowDelay as unreadable for good, so restoring from it would fail
    // again however the registry looks now. A fresh snapshot replaces it once the value has a
    // readable type.
    ASSERT_TRUE(files::write_file_atomic(
        backup_file(), json::dump_pretty(Json(take_windows_snapshot()))));
    result = restore_windows_settings_task();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->failed.empty()) << Json(*result).dump();
    // The second snapshot was taken after the first restore. The speed can only be 10 rather than
    // 14 here because that first restore already reset the mouse, even though it reported the
    // group as failed.
    const auto mouse = state().input.mouse;
    EXPECT_EQ(mouse.acceleration, 1);
    EXPECT_EQ(mouse.threshold2, 10);
    EXPECT_EQ(mouse.speed, 10);
    EXPECT_FALSE(fs::exists(backup_file()));
    EXPECT_FALSE(get_restore_status().has_backup);
}

// Each restore step that fails names its group, the others still run, and the
// backup stays for another attempt.
TEST_F(WindowsBackupSim, FailedRestoreStepKeepsTheBackup) {
    // One way for a restore to fail: inject breaks the machine after the snapshot was taken, and
    // group is the only name that may then appear in failed.
    struct Case {
        const char* what;
        std::function<void()> inject;
        std::string group;
    };
    const std::vector<Case> cases = {
        {"registry write refused",
         [this] { machine([](sim::Machine& m) {
                      m.faults["RegSetValueExW"] = sim::Fault{5, 1};
                  }); },
         "Windows-Spieleinstellungen"},
        {"mouse speed refused",
         [this] { machine([](sim::Machine& m) {
                      m.faults["SPI_SETMOUSESPEED"] = sim::Fault{5, 1};
                  }); },
         "Maus und Tastatur"},
        {"powercfg exit code",
         [this] {
             // The last argument has to match what the restore will send. The default machine's
             // backup holds false for battery operation, which is written as index 1. The command
             // for mains operation is not affected, and half a failure still fails the group.
             tool("powercfg.exe",
                  {"/setdcvalueindex", "SCHEME_CURRENT", "2a737441-1930-4402-8d77-b2bebba308a3",
                   "48e6b7a6-50f5-4782-a5d4-53bb8f07e226", "1"},
                  1, "Ungültige Parameter");
         },
         "USB-Energiesparen"},
        {"powercfg missing",
         [this] {
             machine([](sim::Machine& m) {
                 std::erase_if(m.tools, [](const sim::Tool& x) { return x.program == "powercfg.exe"; });
                 // Clearing the plans as well as removing the program leaves the simulated machine
                 // nothing from which to answer a power query.
                 m.power.plans.clear();
             });
         },
         "USB-Energiesparen"},
        {"dynamic tick stays off",
         [this] {
             // The snapshot recorded the dynamic tick as not disabled. The boot entry now has to
             // report the opposite, otherwise the restore would have no reason to run the delete
             // command that is meant to fail.
             boot_entry_has_dynamic_tick_off();
             tool("bcdedit.exe", {"/deletevalue", "disabledynamictick"}, 1, "Zugriff verweigert.");
         },
         "Dynamischer Tick"},
        {"bcdedit missing",
         [this] {
             machine([](sim::Machine& m) {
                 std::erase_if(m.tools, [](const sim::Tool& x) { return x.program == "bcdedit.exe"; });
                 m.power.boot_entry_answers = false;
             });
         },
         "Dynamischer Tick"},
        {"memory compression",
         [] {
             set_windows_backup_services({[] { return std::optional<bool>(true); },
                                          [](bool) -> Result<bool> { return fail("Access denied"); }});
         },
         "Speicherkomprimierung"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from a fresh machine without a backup file, because an existing backup
        // is kept and the next case would then restore from the previous one.
        sim::reset(sim::default_machine());
        std::error_code ec;
        fs::remove(backup_file(), ec);
        set_windows_backup_services(
            {[] { return std::optional<bool>(true); }, [](bool on) -> Result<bool> { return on; }});
        // The snapshot must come before inject. With the fault already in place the setting could
        // be recorded as unknown, and the case would test the backup instead of the restore.
        ensure_windows_backup();
        const auto file = read(backup_file());
        ASSERT_NE(file, "<none>");
        c.inject();
        auto r = restore_windows_settings_task();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->failed, std::vector<std::string>{c.group});
        EXPECT_EQ(std::ranges::find(r->restored, c.group), r->restored.end());
        // None of the cases touches the network group, so it serves as the control that one failed
        // step does not end the run.
        EXPECT_NE(std::ranges::find(r->restored, "Netzwerk"), r->restored.end());
        EXPECT_EQ(read(backup_file()), file);
    }
    // The last case leaves behind a setter that fails; the empty set replaces it before another
    // test runs.
    set_windows_backup_services({});
}

// Every type comes back with its type and bytes; what could not be read at backup
// time is reported, and the backup stays until every group came back.
TEST_F(WindowsBackupSim, ValuesOfEveryTypeComeBackAndUnreadableOnesAreReported) {
    const std::string desktop = std::string(kHkcu) + "Control Panel\\Desktop";
    const std::string keyboard = std::string(kHkcu) + "Control Panel\\Keyboard";
    const std::string profile = std::string(kHklm) + kMultimediaProfileKey;
    // Each value breaks a shortcut. 300 characters exceed the 256 that are accepted as plain text,
    // the variable must not be expanded, the list has two strings, and 0x100000014 cut to 32 bits
    // would come back as 0x14, a plausible 20.
    machine([&](sim::Machine& m) {
        m.registry[desktop]["MenuShowDelay"] = Json{{"type", "REG_SZ"}, {"data", std::string(300, 'x')}};
        m.registry[keyboard]["KeyboardDelay"] = Json{{"type", "REG_EXPAND_SZ"}, {"data", "%SystemRoot%\\1"}};
        m.registry[keyboard]["KeyboardSpeed"] = Json{{"type", "REG_MULTI_SZ"}, {"data", {"31", "32"}}};
        m.registry[profile]["SystemResponsiveness"] = Json{{"type", "REG_QWORD"}, {"data", 0x100000014ull}};
    });
    const auto before = listed_values();
    ASSERT_TRUE(ensure_windows_backup());
    // Overwrites the values with another type as well as other data, so that a restore which keeps
    // the type it finds would be noticed.
    machine([&](sim::Machine& m) {
        for (const auto& [key, name] : {std::pair{desktop, "MenuShowDelay"}, std::pair{keyboard, "KeyboardDelay"},
                                        std::pair{keyboard, "KeyboardSpeed"}, std::pair{profile, "SystemResponsiveness"}})
            m.registry[key][name] = Json{{"type", "REG_DWORD"}, {"data", 0}};
    });
    auto r = restore_windows_settings_task();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->failed.empty()) << Json(*r).dump();
    EXPECT_EQ(listed_values(), before);
    EXPECT_FALSE(fs::exists(backup_file()));

    // A value the backup could not read is not written, its group fails, the backup stays.
    machine([&](sim::Machine& m) { m.registry[desktop]["MenuShowDelay"] = Json{{"type", "REG_FAKE"}, {"data", 7}}; });
    // The complete restore above deleted its file, so this call takes a new snapshot. An
    // unreadable value does not make the snapshot itself fail; it is only marked in it.
    ASSERT_TRUE(ensure_windows_backup());
    const auto file = read(backup_file());
    r = restore_windows_settings_task();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failed, std::vector<std::string>{"Maus und Tastatur"});
    EXPECT_EQ(read(backup_file()), file);
}

// Without a backup no tweak changes anything; one taken without elevation is
// completed by the first elevated change.
TEST_F(WindowsBackupSim, TweaksNeedABackupAndAnElevatedRunCompletesIt) {
    const std::string profile = std::string(kHklm) + kMultimediaProfileKey;
    // With file writes refused no backup can be stored. The fault has to last through all three
    // calls below, and is therefore removed by hand afterwards.
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {5, -1}; });
    EXPECT_FALSE(ensure_windows_backup());
    EXPECT_EQ(apply_admin_max_power_boost_impl().error(), kNoWindowsBackup);
    EXPECT_EQ(toggle_dwm_mpo_fix_impl(false).error(), kNoWindowsBackup);
    // The original 20 and 5 show that the tweaks stopped before their first write, not halfway
    // through.
    EXPECT_EQ(state().registry[profile]["SystemResponsiveness"]["data"], 20);
    EXPECT_EQ(state().registry[std::string(kHklm) + kDwmKey]["OverlayTestMode"]["data"], 5);
    machine([](sim::Machine& m) { m.faults.clear(); });

    // Taken without elevation: the boot entry could not be read.
    machine([](sim::Machine& m) { m.elevated = false; });
    tool("bcdedit.exe", {"/enum", "{current}"}, 1, "Zugriff verweigert.");
    ASSERT_TRUE(ensure_windows_backup());
    // Empty means not known. Were it recorded as false, the restore would delete a boot option
    // that the user may have set.
    EXPECT_EQ(load_windows_backup()->dynamic_tick_disabled, std::nullopt);
    machine([](sim::Machine& m) {
        m.elevated = true;
        // Removes the refusing bcdedit answer, which is still the first element because no other
        // tool was added since.
        m.tools.erase(m.tools.begin());
    });
    ASSERT_TRUE(apply_admin_max_power_boost_impl());
    // The gap is filled with the state from before the boost. Had it been read after the boost set
    // the boot option, it would say true and the restore would leave the option in place.
    EXPECT_EQ(load_windows_backup()->dynamic_tick_disabled, false);
    // The boost set the boot option; the restore takes it away again.
    boot_entry_has_dynamic_tick_off();
    // Forgets the boost's own commands, so that the search below sees only what the restore ran.
    machine([](sim::Machine& m) { m.tool_log.clear(); });
    ASSERT_TRUE(restore_windows_settings_task());
    std::string log;
    for (const auto& line : state().tool_log)
        log += line + "\n";
    EXPECT_NE(log.find("/deletevalue disabledynamictick"), std::string::npos) << log;
}

// A group is restored only if each of its steps succeeded. Traced for "Netzwerk": the first
// success adds it, the second adds no duplicate, the failure moves it to failed, a later success
// does not bring it back, and a second failure does not list it twice.
TEST_F(WindowsBackupSim, RestoreGroupsMoveToFailedOnce) {
    std::vector<std::string> restored, failed;
    move_restore_group(true, "Netzwerk", restored, failed);
    move_restore_group(true, "Maus und Tastatur", restored, failed);
    move_restore_group(true, "Netzwerk", restored, failed);
    move_restore_group(false, "Netzwerk", restored, failed);
    move_restore_group(true, "Netzwerk", restored, failed);
    move_restore_group(false, "Netzwerk", restored, failed);
    EXPECT_EQ(restored, std::vector<std::string>{"Maus und Tastatur"});
    EXPECT_EQ(failed, std::vector<std::string>{"Netzwerk"});

    // The group follows from parts of the key. The last row contains both mouse and tcpip and pins
    // the order of the checks: the mouse wins.
    const std::pair<const char*, const char*> groups[] = {
        {"HKCU\\Control Panel\\Mouse", "Maus und Tastatur"},
        {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\x", "Netzwerk"},
        {"HKCU\\System\\GameConfigStore", "Hintergrundaufnahme"},
        {"HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences", "Optimierungen für Spiele im Fenster"},
        {"HKLM\\SOFTWARE\\Microsoft\\Windows\\Dwm", "Windows-Spieleinstellungen"},
        {"HKLM\\x\\mouse\\tcpip", "Maus und Tastatur"},
    };
    for (const auto& [key, group] : groups)
        EXPECT_EQ(restore_group_for(RegValue{key, "v", {}, {}, false}), group) << key;
    // This key gives no hint, so the value's name decides.
    EXPECT_EQ(restore_group_for(RegValue{"HKLM\\x", "NetworkThrottlingIndex", {}, {}, false}), "Netzwerk");
}

// A file that cannot be read is never overwritten or deleted: the status names it,
// the next snapshot keeps it aside, and so does a restore.
TEST_F(WindowsBackupSim, DamagedBackupIsKeptAside) {
    const std::string damaged = R"({"created": "19.12.2026 14:05", "registry": [)";
    ASSERT_TRUE(files::write_file_atomic(backup_file(), damaged));
    // While the broken file still lies in its place, the status gives its plain name and reports
    // no backup. After the next snapshot the same field names the moved copy.
    auto status = get_restore_status();
    EXPECT_FALSE(status.has_backup);
    EXPECT_EQ(status.damaged_backup, "windows_backup.json");

    ensure_windows_backup();
    status = get_restore_status();
    EXPECT_TRUE(status.has_backup);
    ASSERT_TRUE(status.damaged_backup);
    EXPECT_TRUE(status.damaged_backup->starts_with("windows_backup.json.damaged-"));
    EXPECT_EQ(read(backup_file().parent_path() / *status.damaged_backup), damaged);

    // A restore without a usable file writes nothing and leaves the damaged one.
    fs::remove(backup_file());
    // This is well-formed JSON but has no usb_suspend, which the parser requires, so it counts as
    // damaged just like a file that was cut off.
    ASSERT_TRUE(files::write_file_atomic(backup_file(), "{\"created\": \"x\", \"registry\": []}"));
    auto r = restore_windows_settings_task();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->from_backup);
    // One copy comes from the snapshot and one from the restore. Two files prove that the second
    // move did not overwrite the first copy.
    std::size_t kept = 0;
    for (const auto& e : fs::directory_iterator(backup_file().parent_path()))
        if (e.path().filename().string().starts_with("windows_backup.json.damaged-")) ++kept;
    EXPECT_EQ(kept, 2u);

    // When the damaged file cannot be moved, no snapshot replaces it.
    ASSERT_TRUE(files::write_file_atomic(backup_file(), damaged));
    // Set only after the test has written its own file, so the fault acts on nothing but the
    // attempt to move that file aside.
    machine([](sim::Machine& m) { m.faults["MoveFileExW"] = sim::Fault{5, -1}; });
    ensure_windows_backup();
    EXPECT_EQ(read(backup_file()), damaged);
}

// The parser ignores fields it does not know, at the top and inside entries, and accepts any
// order; a missing kind or a null becomes an empty optional. Missing required fields, a repeated
// key or a number written as 1e3 refuse the whole file instead of yielding part of a backup.
TEST_F(WindowsBackupSim, ReadingTheFile) {
    const std::string good = R"({"registry": [{"name": "x", "key": "k", "extra": 1}], "created": "c",
                                "usb_suspend": [true, null], "future": {}})";
    auto b = parse_windows_backup(good);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->usb_suspend.first, true);
    EXPECT_EQ(b->usb_suspend.second, std::nullopt);
    EXPECT_EQ(b->registry[0].kind, std::nullopt);
    for (const char* bad : {
             R"({"created": "c", "registry": []})",                            // no usb_suspend
             R"({"created": "c", "registry": [], "usb_suspend": [null, null)", // cut off
             R"({"created": "c", "created": "d", "registry": [], "usb_suspend": [null, null]})", // twice
             R"({"created": "c", "registry": [{"key": "k"}], "usb_suspend": [null, null]})",     // no name
             R"({"created": "c", "registry": [], "usb_suspend": [null, null], "mouse_speed": 1e3})",
         })
        EXPECT_FALSE(parse_windows_backup(bad)) << bad;
}

TEST_F(WindowsBackupSim, NormalisingKeepsOnlyWhatCanBeTakenBack) {
    const std::string games =
        "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
    struct Case {
        std::string key, name, kind, data;
        bool kept;
    };
    // Rows with kept == false are either marked unreadable or, if no list names them, dropped. A
    // DWORD may be hexadecimal or decimal up to 4294967295, so 4294967296 and the nine digits of
    // 0x123456789 are too large. Type names must match in case, keys and value names need not.
    // Text ends at 256 characters and may not hold a tab or line break; binary data needs an even
    // number of digits. Adapter 0009 does not exist on this machine, so its entry is dropped.
    const std::vector<Case> cases = {
        {games, "SystemResponsiveness", "REG_DWORD", "0x00000000", true},
        {games, "SystemResponsiveness", "REG_DWORD", "4294967295", true},
        {games, "SystemResponsiveness", "REG_DWORD", "+7", true},
        {games, "SystemResponsiveness", "REG_DWORD", "0x", false},
        {games, "SystemResponsiveness", "REG_DWORD", "0x123456789", false},
        {games, "SystemResponsiveness", "REG_DWORD", "-1", false},
        {games, "SystemResponsiveness", "REG_DWORD", "4294967296", false},
        {games, "SystemResponsiveness", "reg_dword", "1", false},
        {games, "SystemResponsiveness", "REG_EXPAND_SZ", "1", false},
        {"hklm\\software\\microsoft\\windows nt\\currentversion\\multimedia\\systemprofile",
         "systemresponsiveness", "REG_DWORD", "1", true},
        {games, "Debugger", "REG_SZ", "cmd.exe", false},
        {"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", std::string(256, 'a'), true},
        {"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", std::string(257, 'a'), false},
        {"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", "1\t2", false},
        {"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", "1\n", false},
        {"HKCU\\Control Panel\\Mouse", "SmoothMouseXCurve", "REG_BINARY", "00aB", true},
        {"HKCU\\Control Panel\\Mouse", "SmoothMouseXCurve", "REG_BINARY", "00a", false},
        {"HKCU\\Control Panel\\Mouse", "SmoothMouseXCurve", "REG_BINARY", std::string(1026, '0'), false},
        {kAdapter.substr(19).insert(0, "HKLM\\"), "*RSS", "REG_SZ", "1", true},
        {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0009",
         "*RSS", "REG_SZ", "1", false},
    };
    WindowsBackup b;
    for (const auto& c : cases)
        b.registry.push_back({c.key, c.name, c.kind, c.data, false});
    b.registry.push_back(
        {games, "NetworkThrottlingIndex", std::nullopt, std::nullopt, false}); // did not exist
    // Unlike the entry before it, this one claims a type but has no data. That is a contradiction
    // rather than a value that did not exist, and deleting the value on restore would be wrong.
    b.registry.push_back({games, "NetworkThrottlingIndex", "REG_DWORD", std::nullopt, false}); // no data
    b.mouse_speed = 21;
    const auto n = normalize_windows_backup(b);
    // Values the lists do not name go; listed ones the restore cannot write back
    // exactly stay, marked, so that the restore reports them.
    std::size_t at = 0;
    // at moves only for entries that must have stayed, so it keeps in step with the shorter
    // result. Two of the 20 rows go, at ends at 18, and the two entries added after the rows make
    // 20. The data must also come through unchanged: "+7" is not rewritten as "7".
    for (const auto& c : cases) {
        if (c.name == "Debugger" || c.key.ends_with("\\0009")) continue;
        ASSERT_LT(at, n.registry.size());
        EXPECT_EQ(n.registry[at].data, c.data) << c.name;
        EXPECT_EQ(n.registry[at++].unreadable, !c.kept) << c.name << " " << c.data;
    }
    ASSERT_EQ(n.registry.size(), at + 2);
    EXPECT_EQ(n.registry[at].kind, std::nullopt);
    EXPECT_FALSE(n.registry[at].unreadable);
    EXPECT_TRUE(n.registry[at + 1].unreadable); // a type without data
    // With the stored bytes every type and length can be written back.
    WindowsBackup typed;
    // The last two fields are the numeric type and the raw bytes in hexadecimal; 604 digits are
    // 302 bytes. They lift the 256 character limit, since the bytes are what gets written back.
    typed.registry.push_back({"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", std::string(300, 'a'),
                              false, 1u, std::string(604, '6')});
    // Eight bytes with the lowest first, so 14 followed by seven zero bytes is 0x14. The next
    // entry's "14x" is not whole hexadecimal bytes, and its readable text does not rescue it.
    typed.registry.push_back({games, "SystemResponsiveness", "REG_QWORD", "0x14", false, 11u, "1400000000000000"});
    typed.registry.push_back({games, "SystemResponsiveness", "REG_QWORD", "0x14", false, 11u, "14x"});
    const auto t = normalize_windows_backup(typed);
    EXPECT_FALSE(t.registry[0].unreadable);
    EXPECT_FALSE(t.registry[1].unreadable);
    EXPECT_TRUE(t.registry[2].unreadable);
    EXPECT_EQ(n.mouse_speed, std::nullopt);
    // 20 is the top of the Windows mouse speed range. The 21 from before was cleared without
    // affecting the registry entries.
    b.mouse_speed = 20;
    EXPECT_EQ(normalize_windows_backup(b).mouse_speed, 20);

    // An interface that lost its address loses its entries.
    auto listed = [] {
        std::size_t n = 0;
        for (const auto& e : backed_up_registry_values())
            n += e.name == "TCPNoDelay";
        return n;
    };
    EXPECT_EQ(listed(), 1u);
    machine([](sim::Machine& m) { m.registry[kInterface]["DhcpIPAddress"]["data"] = "0.0.0.0"; });
    EXPECT_EQ(listed(), 0u);
}

TEST_F(WindowsBackupSim, RestoreWithoutBackupWritesNothing) {
    // Both tweaks move the machine away from its defaults first. A restore that fell back on
    // assumed defaults would then change something and be noticed.
    ASSERT_TRUE(apply_admin_max_power_boost_impl());
    ASSERT_TRUE(toggle_dwm_mpo_fix_impl(true));
    fs::remove(backup_file());
    const auto before = state();

    auto r = restore_windows_settings_task();
    // A missing backup is a successful result with from_backup false and empty lists, not an
    // error.
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->from_backup);
    EXPECT_TRUE(r->restored.empty());
    EXPECT_TRUE(r->failed.empty());
    EXPECT_FALSE(r->needs_restart);
    const auto after = state();
    EXPECT_EQ(after.registry, before.registry);
    EXPECT_EQ(after.tool_log, before.tool_log);
    EXPECT_TRUE(system_boost_audit().mpo_disabled); // the machine's own choice stays
}

TEST_F(WindowsBackupSim, RestoreWritesStoredDataAndSkipsWhatNeedsNothing) {
    const std::string profile = std::string(kHklm) + kMultimediaProfileKey;
    WindowsBackup b;
    b.created = "01.01.2027 10:00";
    // Covers the forms an entry can take: text data of three types without raw bytes, one that was
    // unreadable (the last field is true), and one that did not exist and needs no report of its
    // own.
    b.registry = {
        {"HKLM\\" + std::string(kMultimediaProfileKey), "SystemResponsiveness", "REG_DWORD", "0x14", false},
        {"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", "200", false},
        {"HKCU\\Control Panel\\Mouse", "SmoothMouseYCurve", "REG_BINARY", "00FF", false},
        {"HKLM\\SOFTWARE\\Microsoft\\Windows\\Dwm", "OverlayTestMode", std::nullopt, std::nullopt, true},
        {"HKLM\\" + std::string(kTimerRequestsKey), "GlobalTimerResolutionRequests", std::nullopt,
         std::nullopt, false},
    };
    // True means that power saving was switched off. The restore writes it as index 0 and false as
    // index 1, which is why the commands checked below end in 0 for mains and 1 for battery.
    b.usb_suspend = {true, false};
    b.dynamic_tick_disabled = true;
    ASSERT_TRUE(files::write_file_atomic(backup_file(), json::dump_pretty(Json(b))));
    machine([](sim::Machine& m) { m.tool_log.clear(); });

    auto r = restore_windows_settings_task();
    ASSERT_TRUE(r);
    // The value that could not be read is reported, not passed over in silence.
    EXPECT_EQ(r->failed, std::vector<std::string>{"Windows-Spieleinstellungen"});
    const auto m = state();
    EXPECT_EQ(m.registry[profile]["SystemResponsiveness"]["data"], 20);
    EXPECT_EQ(m.registry[std::string(kHkcu) + "Control Panel\\Desktop"]["MenuShowDelay"]["data"], "200");
    // The digits are compared in the simulated registry's lower case; 00FF and 00ff are the same
    // two bytes.
    EXPECT_EQ(m.registry[std::string(kHkcu) + "Control Panel\\Mouse"]["SmoothMouseYCurve"]["data"], "00ff");
    // The value that could not be read is left as it is.
    EXPECT_EQ(m.registry[std::string(kHklm) + kDwmKey]["OverlayTestMode"]["data"], 5);
    std::string log;
    for (const auto& line : m.tool_log)
        log += line + "\n";
    EXPECT_NE(log.find("/setacvalueindex SCHEME_CURRENT 2a737441-1930-4402-8d77-b2bebba308a3 "
                       "48e6b7a6-50f5-4782-a5d4-53bb8f07e226 0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("/setdcvalueindex SCHEME_CURRENT 2a737441-1930-4402-8d77-b2bebba308a3 "
                       "48e6b7a6-50f5-4782-a5d4-53bb8f07e226 1"),
              std::string::npos);
    EXPECT_EQ(log.find("bcdedit"), std::string::npos); // the dynamic tick was off before
}

TEST_F(WindowsBackupSim, RightsAndOneJobAtATime) {
    {
        // The job belongs to the returned object and ends with this block. The restore is tried
        // from a second thread while it is held, and join() makes sure the result is there before
        // it is read.
        auto job = try_begin_windows_job();
        ASSERT_TRUE(job);
        std::optional<Result<WindowsRestoreResult>> other;
        std::thread([&] { other = restore_windows_settings_task(); }).join();
        // The first half checks that the thread delivered a result at all, the second that this
        // result is an error.
        ASSERT_TRUE(other && !*other);
        EXPECT_EQ(other->error(), kWindowsJobBusy);
    }
    // The job can be taken again once the block has ended. This one lives only for the statement,
    // so it does not stand in the way of the calls below.
    EXPECT_TRUE(try_begin_windows_job());

    machine([](sim::Machine& m) { m.elevated = false; });
    // Each of the three entry points has its own message for missing rights, and the unchanged
    // registry shows that they refuse before writing.
    const auto before = state().registry;
    auto r = restore_windows_settings_task();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kRestoreNeedsElevation);
    auto boost = apply_admin_max_power_boost_impl();
    ASSERT_FALSE(boost);
    EXPECT_EQ(boost.error(), kAdminBoostNeedsElevation);
    auto mpo = toggle_dwm_mpo_fix_impl(false);
    ASSERT_FALSE(mpo);
    EXPECT_EQ(mpo.error(), kMpoFixNeedsElevation);
    EXPECT_EQ(state().registry, before);
}

} // namespace

namespace {

// An elevated process takes over a copy that an earlier layout left in the user
// data folder, through the lists only, and never through a link.
TEST_F(WindowsBackupSim, ElevatedTakeOverOfTheOlderCopy) {
    const auto older = shell::user_data_dir() / kWindowsBackupFileName;
    // The two locations must differ for this process, otherwise the test would write straight to
    // the current backup and no take-over would happen.
    ASSERT_NE(older, backup_file());
    WindowsBackup b;
    b.created = "19.12.2026 14:05";
    // The first entry is on the list of backed-up values and the second is not. Only the first may
    // survive the take-over.
    b.registry = {
        {"HKCU\\Control Panel\\Desktop", "MenuShowDelay", "REG_SZ", "100", false},
        {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\x.exe",
         "Debugger", "REG_SZ", "C:\\evil.exe", false}};
    const auto text = json::dump_pretty(Json(b));

    // Through a link: refused, and left where it is.
    const auto target = root() / "elsewhere.json";
    ASSERT_TRUE(files::write_file_atomic(target, text));
    fs::create_symlink(target, older);
    EXPECT_FALSE(load_windows_backup());
    // is_symlink looks at the link itself, so this shows that the refused link was not removed.
    // The remove below likewise deletes the link and not its target.
    EXPECT_TRUE(fs::is_symlink(older));
    fs::remove(older);

    ASSERT_TRUE(files::write_file_atomic(older, text));
    // Loading is not a pure read here: it filters the older copy, writes the result to the current
    // location and deletes the old file.
    const auto loaded = load_windows_backup();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->registry.size(), 1u);
    EXPECT_EQ(loaded->registry[0].name, "MenuShowDelay");
    EXPECT_FALSE(fs::exists(older));
    // Reads the new file directly, because the filter has to apply to what was stored and not just
    // to what load_windows_backup returned.
    const auto moved = parse_windows_backup(read(backup_file()));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->registry.size(), 1u);
}

} // namespace
