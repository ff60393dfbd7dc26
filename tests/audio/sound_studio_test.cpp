// The sound studio on the simulated machine: effect backups and their restore per
// device, the sound modes with their undo paths, the equaliser profiles and the
// include file, the store.
#include "app/watcher_links.hpp"
#include "audio/audio_endpoints.hpp"
#include "audio/audio_engine_tweaks.hpp"
#include "audio/eq_profiles.hpp"
#include "audio/render_fx.hpp"
#include "audio/sound_studio.hpp"
#include "core/base64.hpp"
#include "platform/process_control.hpp"
#include "platform/registry_values.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

namespace zz::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kHad = "{11111111-aaaa-4bbb-8ccc-000000000001}";    // had the managed values
constexpr const char* kLacked = "{22222222-aaaa-4bbb-8ccc-000000000002}"; // FxProperties without them
constexpr const char* kNoFx = "{33333333-aaaa-4bbb-8ccc-000000000003}";   // no FxProperties key

std::string hklm(const std::string& sub) { return "HKEY_LOCAL_MACHINE\\" + sub; }
// The simulated registry keeps a value as its type name and its data; binary data is written as
// hex digits.
Json sz(const std::string& s) { return Json{{"type", "REG_SZ"}, {"data", s}}; }
Json dword(std::uint32_t v) { return Json{{"type", "REG_DWORD"}, {"data", v}}; }
Json binary(const std::string& hex) { return Json{{"type", "REG_BINARY"}, {"data", hex}}; }

using Values = std::vector<std::tuple<std::string, std::uint32_t, std::string>>;
// A key's values, with their types and bytes; nothing when the key is not there.
std::optional<Values> key_values(const std::string& path, platform::RegRoot root = platform::RegRoot::local_machine) {
    auto key = platform::reg_open_key(root, path, platform::kKeyRead);
    if (!key) return std::nullopt;
    Values out;
    for (auto& v : platform::reg_enum_values(*key))
        out.emplace_back(v.name, v.type, v.bytes);
    // Sorted, so that two snapshots compare equal whatever order the registry lists the values in,
    // for example after a restore has written them anew.
    std::ranges::sort(out);
    return out;
}

// Three render devices that differ in their effect key, an installed Equalizer APO and an engine
// with an empty store. Tests take snapshots of registry keys, call the engine and compare.
class SoundStudioTest : public testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) {
            const std::string render = hklm(kRenderKey) + "\\";
            const std::pair<const char*, const char*> devices[] = {
                {kHad, "Kopfhörer"}, {kLacked, "Lautsprecher"}, {kNoFx, "Monitor"}};
            for (const auto& [id, name] : devices) {
                m.registry[render + id] = Json{{"DeviceState", dword(1)}};
                m.registry[render + id + "\\Properties"] = Json{{kNameValueA, sz(name)}};
            }
            // The only device with this value, which makes it the most recently used one and so
            // the one selected at first.
            m.registry[render + kHad]["Role:0"] = binary("ea070c00060019000f00000000000000");
            m.registry[render + kHad + "\\FxProperties"] =
                Json{{kFxDisplayName, sz("Realtek Audio Effects")},
                     {kFxStreamEffect, sz(kMsStreamEffect)},
                     {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", sz("{aaaaaaaa-0000-0000-0000-000000000000}")},
                     {kFxLoudness, binary("0b0000000000000000000000")},
                     {kFxEnhancementsSwitch, dword(1)},
                     {"{fc52a749-4be9-4510-896e-966ba6525980},3", binary("0b000000000000000000ffff")}};
            // Holds only a value that the studio does not manage. It has to survive both the apply
            // and the restore.
            m.registry[render + kLacked + "\\FxProperties"] =
                Json{{"{fc52a749-4be9-4510-896e-966ba6525980},3", binary("0b00000000000000ffff0000")}};
            // The starting value is 1 and a game mode sets 3, so a forgotten restore can be told
            // from a correct one.
            m.registry["HKEY_CURRENT_USER\\Software\\Microsoft\\Multimedia\\Audio"] =
                Json{{"UserDuckingPreference", dword(1)}};
            sim::Tool net;
            net.program = "net.exe";
            m.tools.push_back(net);
        });
        fs::create_directories(sim::host_path("C:\\Windows\\System32"));
        // Only the file's presence matters here: without it the "extreme_steps" mode is refused,
        // as RefusalsChangeNothing shows.
        std::ofstream(sim::host_path("C:\\Windows\\System32\\WMALFXGFXDSP.dll")) << "MZ";
        eapo_ = sim::host_path("C:\\Program Files\\EqualizerAPO\\config");
        fs::create_directories(eapo_);
        std::ofstream(sim::host_path("C:\\Program Files\\EqualizerAPO\\EqualizerAPO.dll")) << "MZ";
        // No line break at the end, so the studio has to add one before its Include line.
        std::ofstream(eapo_ / "config.txt", std::ios::binary) << "Preamp: -3 dB";
        // Built last, when the machine's registry and files are ready. The store lies in the
        // test's own root, and a wait of 0 keeps the tests fast.
        engine_ = std::make_shared<SoundStudioEngine>(
            SoundStudioEngine::Options{.store = root() / "sound_studio_v1.json", .boost_wait = std::chrono::milliseconds(0)});
    }
    std::string include_file() { return files::read_file(eapo_ / kEqIncludeName).value_or("<none>"); }
    // Gives 0 when no audiodg.exe is running.
    std::uint32_t audiodg_class() {
        std::uint32_t c = 0;
        sim::inspect([&](const sim::Machine& m) {
            for (const auto& p : m.processes)
                if (p.name == "audiodg.exe") c = p.priority_class;
        });
        return c;
    }

    fs::path eapo_;
    std::shared_ptr<SoundStudioEngine> engine_;
};

// Backup, game mode, "normal": every device comes back value by value with its
// types, also the one whose effect key was not there; ducking and the audio engine's
// priority class too.
TEST_F(SoundStudioTest, GameModeThenNormalPutsEveryDeviceBackAsItWas) {
    // The devices share one machine, so each round must also put back ducking and the priority
    // class; the next round takes its "before" values from what this one leaves.
    for (const char* id : {kHad, kLacked, kNoFx}) {
        SCOPED_TRACE(id);
        const auto fx_before = key_values(fx_properties_key(id));
        const auto child_before = key_values(eapo_child_key(id));
        const auto ducking_before = ducking_preference();
        const auto class_before = audiodg_class();
        // Two modes in a row: the second apply meets values that the first one wrote. Were they
        // backed up again, "normal" would return to spatial_3d and not to the driver's own state.
        for (const char* mode : {"spatial_3d", "extreme_steps"}) {
            auto st = engine_->apply_mode(id, mode);
            ASSERT_TRUE(st) << st.error();
            EXPECT_EQ(st->active_mode, mode);
        }
        // Proves that the modes changed something; without it a mode that writes nothing would
        // pass the restore checks below.
        EXPECT_NE(key_values(fx_properties_key(id)), fx_before);
        EXPECT_EQ(ducking_preference(), 3u);
        EXPECT_EQ(audiodg_class(), kHighPriorityClass);
        EXPECT_TRUE(fs::exists(fx_device_backup_path(id)));

        auto normal = engine_->apply_mode(id, "normal");
        ASSERT_TRUE(normal) << normal.error();
        EXPECT_EQ(normal->status_message, std::string("Original-Treiber/APO für '") +
                                              (std::string(id) == kHad ? "Kopfhörer" : std::string(id) == kLacked ? "Lautsprecher" : "Monitor") +
                                              "' 100% wiederhergestellt.");
        EXPECT_THAT(normal->status_message_en, HasSubstr("fully restored."));
        // For the device without an effect key the snapshot is empty, so the key that the mode
        // created has to be deleted, not just cleared of its values.
        EXPECT_EQ(key_values(fx_properties_key(id)), fx_before);
        EXPECT_EQ(key_values(eapo_child_key(id)), child_before);
        EXPECT_EQ(ducking_preference(), ducking_before);
        EXPECT_EQ(audiodg_class(), class_before);
        // Used up by the restore, so the next change makes a new backup of whatever state the
        // device has then.
        EXPECT_FALSE(fs::exists(fx_device_backup_path(id)));
        EXPECT_EQ(engine_->persisted().active_mode, "normal");
    }
}

// A failure at any registry write of the effect write leaves the key, the child key,
// ducking, the mode and the backup folder as they were.
TEST_F(SoundStudioTest, FailedWriteAtAnyStepLeavesEverythingAsBefore) {
    const auto fx_before = key_values(fx_properties_key(kHad));
    const auto persisted_before = engine_->persisted();
    int failures = 0;
    // Each round lets "after" registry writes through and fails the next one: 0 fails the first
    // write, 1 the second, and so on. Only one call fails, so the writes that undo the change go
    // through. The loop ends with the first apply that has no write left to fail; 30 is only an
    // upper stop.
    for (int after = 0; after < 30; ++after) {
        machine([&](sim::Machine& m) { m.faults["RegSetValueExW"] = {5, 1, after}; });
        auto st = engine_->apply_mode(kHad, "extreme_steps");
        // Cleared before the checks and before the break, so that no unused fault stays on the
        // machine.
        machine([](sim::Machine& m) { m.faults.clear(); });
        if (st) break;
        ++failures;
        EXPECT_THAT(st.error(), HasSubstr("Win32 error 5")) << after;
        EXPECT_EQ(key_values(fx_properties_key(kHad)), fx_before) << after;
        // The child key did not exist before, so it has to be gone, not empty.
        EXPECT_FALSE(key_values(eapo_child_key(kHad))) << after;
        EXPECT_EQ(ducking_preference(), 1u) << after;
        // The whole stored state is compared, so a failed mode may not even be remembered as the
        // chosen one.
        EXPECT_EQ(engine_->persisted(), persisted_before) << after;
        EXPECT_FALSE(fs::exists(fx_device_backup_path(kHad))) << after;
    }
    // Rounds 0 to 16 fail and round 17 succeeds. A change that adds or drops a value in the effect
    // write has to change this number as well.
    EXPECT_EQ(failures, 17); // five child values and twelve effect values
}

TEST_F(SoundStudioTest, TheSecondWriteKeepsTheFirstBackupByteForByte) {
    ASSERT_TRUE(engine_->apply_loudness(kHad, true, 9));
    // Taken after the first write, when the backup holds the driver's own values. The second write
    // must leave it alone, or the studio's values would become the "original".
    const auto first = files::read_file(fx_device_backup_path(kHad));
    ASSERT_TRUE(first);
    auto st = engine_->apply_loudness(kHad, false, 3);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(files::read_file(fx_device_backup_path(kHad)), first);
    EXPECT_EQ(st->status_message, "Loudness Equalization auf 'Kopfhörer' deaktiviert.");
    // Switching loudness off also takes Equalizer APO out of the chain again.
    const auto fx = key_values(fx_properties_key(kHad));
    // Stops here if the key is gone, because the next check reads through the optional.
    ASSERT_TRUE(fx);
    EXPECT_THAT(*fx, ::testing::Contains(std::tuple(std::string(kFxStreamEffect), platform::kRegTypeSz,
                                                    fx_reg_sz_bytes(kMsStreamEffect))));
}

TEST_F(SoundStudioTest, LoudnessReportsTheLimitedReleaseTime) {
    // Asks for a release of 9, which is above the limit of 7. Both the message and the device
    // entry must show the 7 that was written, not the number asked for.
    auto st = engine_->apply_loudness(kLacked, true, 9);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->status_message, "Lautstärkeausgleich (Release 7) + 10-Band EQ auf 'Lautsprecher' eingeschaltet.");
    // The result is used without a check for "not found", which holds because the fixture always
    // creates this device.
    const auto& d = *std::ranges::find_if(st->devices, [](const SoundDeviceInfo& x) { return x.id == kLacked; });
    EXPECT_EQ(d.release_time, 7u);
    EXPECT_TRUE(d.eq_apo_hooked);
    EXPECT_TRUE(d.loudness_eq_enabled);
}

TEST_F(SoundStudioTest, RefusalsChangeNothing) {
    const auto before = key_values(fx_properties_key(kHad));
    // The same ID as kHad without its braces: the form is checked strictly and not repaired.
    auto bad = engine_->apply_mode("11111111-aaaa-4bbb-8ccc-000000000001", "spatial_3d");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Ungültige Audio-Geräte-ID.");
    // Mode names are compared with their letter case.
    auto caps = engine_->apply_mode(kHad, "Spatial_3D");
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error(), "Unbekannter Audio-Modus: Spatial_3D");
    // Nothing has been written so far, so no backup exists, and the restore says so and does not
    // guess at default values.
    auto none = engine_->restore_device_defaults(kHad);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Kein Original-Audio-Backup für dieses Gerät vorhanden.");
    // Removed only now, so that the refusals above come from their own checks and not from the
    // missing file.
    fs::remove(sim::host_path("C:\\Windows\\System32\\WMALFXGFXDSP.dll"));
    auto no_dll = engine_->apply_mode(kHad, "extreme_steps");
    ASSERT_FALSE(no_dll);
    EXPECT_EQ(no_dll.error(), "WMALFXGFXDSP.dll fehlt in C:\\Windows\\System32.");
    EXPECT_EQ(key_values(fx_properties_key(kHad)), before);
    // Still equal to a fresh state: not one of the refused calls left a mode or a selection
    // behind.
    EXPECT_EQ(engine_->persisted(), PersistedSoundState{});
}

TEST_F(SoundStudioTest, NormalWithACorruptBackupAnswersTheRestoreError) {
    // Cut off in the middle of the JSON, as after an interrupted write.
    ASSERT_TRUE(files::write_file_atomic(fx_device_backup_path(kHad), "{\"device_id\": 1"));
    auto st = engine_->apply_mode(kHad, "normal");
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error(), HasSubstr("Backup korrupt: "));
    EXPECT_EQ(engine_->persisted().active_mode, "normal");
    // A backup that cannot be read is kept; only a restore that worked removes its file.
    EXPECT_TRUE(fs::exists(fx_device_backup_path(kHad)));
}

// The user data folder is writable by every program of the user: an elevated process
// takes over only a backup of the device itself that holds the managed values.
TEST_F(SoundStudioTest, ElevatedProcessTakesOverOnlyTheDevicesOwnBackup) {
    // Both conditions are needed for the test to mean anything: the process counts as elevated,
    // and its own state folder is a different one from the user's data folder.
    ASSERT_TRUE(shell::is_elevated());
    ASSERT_NE(shell::state_dir(), std::optional(shell::user_data_dir()));
    // Builds the name from the ID's letters, digits and dashes, so the braces fall away:
    // "{11111111-...}" becomes "11111111-....json".
    const auto legacy = [](const char* id) {
        std::string name;
        for (char c : std::string(id))
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') name += c;
        return shell::user_data_dir() / "audio_fx_backups" / (name + ".json");
    };
    fs::create_directories(legacy(kHad).parent_path());
    // Lies under the name of kHad, but its content says kLacked. The ID inside the file decides,
    // so it is not taken over.
    FxDeviceBackup planted{kLacked, "x", "2024-01-01T00:00:00+00:00",
                           {{kFxStreamEffect, platform::kRegTypeSz, base64::encode(fx_reg_sz_bytes("{deadbeef-0000-0000-0000-000000000000}"))}}};
    std::ofstream(legacy(kHad), std::ios::binary) << fx_device_backup_json(planted);
    // The right device this time, but with a value name that the studio does not manage. Restoring
    // it would write a foreign value, so the whole backup is refused.
    FxDeviceBackup foreign_value{kNoFx, "x", "2024-01-01T00:00:00+00:00",
                                 {{"{fc52a749-4be9-4510-896e-966ba6525980},3", platform::kRegTypeBinary, "AAAA"}}};
    std::ofstream(legacy(kNoFx), std::ios::binary) << fx_device_backup_json(foreign_value);
    // The device and the value name both fit, so this one is accepted.
    FxDeviceBackup own{kLacked, "Lautsprecher", "2024-01-01T00:00:00+00:00",
                       {{kFxLoudness, platform::kRegTypeBinary, base64::encode(fx_bool_blob(true))}}};
    std::ofstream(legacy(kLacked), std::ios::binary) << fx_device_backup_json(own);

    // No engine call comes before these checks: asking for the path is itself what takes a backup
    // over. The order therefore matters, and the old place of kLacked may be checked only after
    // its path has been asked for. Refused files stay where they are.
    EXPECT_FALSE(fs::exists(fx_device_backup_path(kHad)));
    EXPECT_TRUE(fs::exists(legacy(kHad)));
    EXPECT_FALSE(fs::exists(fx_device_backup_path(kNoFx)));
    EXPECT_TRUE(fs::exists(fx_device_backup_path(kLacked)));
    EXPECT_FALSE(fs::exists(legacy(kLacked)));
}

TEST_F(SoundStudioTest, ZeroLatencyTweakIgnoresAnAudiodgOutsideSystem32) {
    machine([](sim::Machine& m) {
        // The real process goes first, so the only audiodg.exe left is the one in the user's Temp
        // folder. Found by name alone it would be raised; its path shows that it is not the
        // system's.
        std::erase_if(m.processes, [](const sim::Process& p) { return p.name == "audiodg.exe"; });
        sim::Process fake;
        fake.pid = 4711;
        fake.name = "audiodg.exe";
        fake.path = "C:\\Users\\Spieler\\AppData\\Local\\Temp\\audiodg.exe";
        m.processes.push_back(fake);
    });
    // Without a matching process the call still succeeds: ducking is switched off, and the message
    // says that the audio engine is not running yet.
    auto st = engine_->apply_zero_latency_engine();
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->status_message, "Discord Ducking AUS · audiodg.exe startet erst bei aktivem Audio-Stream.");
    EXPECT_EQ(st->status_message_en, "Discord ducking OFF · audiodg.exe only starts while audio is playing.");
    EXPECT_FALSE(st->audiodg_pid);
    EXPECT_TRUE(st->ducking_disabled);
    sim::inspect([](const sim::Machine& m) {
        for (const auto& p : m.processes) {
            // The process with the borrowed name must not have been given a higher priority.
            if (p.pid == 4711) {
                EXPECT_EQ(p.priority_class, kNormalPriorityClass);
            }
        }
    });
}

TEST(EqIncludeText, ExactTexts) {
    // Without a profile there is a neutral text even though the equaliser is on.
    EXPECT_EQ(eq_include_text(std::nullopt, true), "# Tindrel Core EQ Neutral\r\nPreamp: 0.0 dB\r\n");
    auto steps = *default_eq_profile("preset_extreme_steps");
    const std::string header = "# Generated by Tindrel Core v13.1 \xE2\x80\x94 Sound & Footstep Audio Studio\r\n";
    // Switched off, the file still names the profile but has no filter lines and a neutral preamp,
    // so including it changes nothing.
    EXPECT_EQ(eq_include_text(steps, false),
              header + "# Profile: Extrem Step Boost\r\n# EQ bypassed (Normal Mode)\r\nPreamp: 0.0 dB\r\n");
    EXPECT_EQ(eq_include_text(steps, true),
              header + "# Profile: Extrem Step Boost\r\nPreamp: -4.5 dB\r\n"
                       "Filter: ON PK Fc 32 Hz Gain -10.0 dB Q 1.41\r\nFilter: ON PK Fc 64 Hz Gain -9.0 dB Q 1.41\r\n"
                       "Filter: ON PK Fc 125 Hz Gain -6.0 dB Q 1.41\r\nFilter: ON PK Fc 250 Hz Gain -3.5 dB Q 1.41\r\n"
                       "Filter: ON PK Fc 500 Hz Gain 2.0 dB Q 1.41\r\nFilter: ON PK Fc 1000 Hz Gain 4.5 dB Q 1.41\r\n"
                       "Filter: ON PK Fc 2000 Hz Gain 8.5 dB Q 1.41\r\nFilter: ON PK Fc 4000 Hz Gain 10.0 dB Q 1.41\r\n"
                       "Filter: ON PK Fc 8000 Hz Gain 7.0 dB Q 1.41\r\nFilter: ON PK Fc 16000 Hz Gain 3.0 dB Q 1.41\r\n");
    // The limits and the rounding: a preamp of 20 becomes 12.0 and -15 becomes -12.0. A gain of
    // 0.05 is written as 0.1, while 0.049, -0.04 and 0 are too small and get no line. Band 0 is 32
    // Hz and band 3 is 250 Hz, so bands that are left out do not shift the others' frequencies.
    SoundEqProfile edge{"x", "Kante", std::nullopt, "", 20.0f, {0.05f, 0.049f, -0.04f, -15.0f, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(eq_include_text(edge, true), header + "# Profile: Kante\r\nPreamp: 12.0 dB\r\n"
                                                    "Filter: ON PK Fc 32 Hz Gain 0.1 dB Q 1.41\r\n"
                                                    "Filter: ON PK Fc 250 Hz Gain -12.0 dB Q 1.41\r\n");
}

// A name with a line break would otherwise start lines that Equalizer APO runs
// inside the audio engine.
TEST_F(SoundStudioTest, ProfileNameCannotAddLinesToTheIncludeFile) {
    // The id "__new__" asks for a new profile. Its name is built to break out of the comment line.
    SoundEqProfile p{"__new__", "A\r\nVSTPlugin: Library x.dll", std::nullopt, "", 0, {}};
    auto st = engine_->save_profile(p);
    ASSERT_TRUE(st) << st.error();
    const auto text = include_file();
    // The text may appear in the file, but not at the start of a line, where Equalizer APO would
    // take it for a command.
    EXPECT_EQ(text.find("\nVSTPlugin"), std::string::npos) << text;
    EXPECT_EQ(text, "# Generated by Tindrel Core v13.1 \xE2\x80\x94 Sound & Footstep Audio Studio\r\n"
                    "# Profile: AVSTPlugin: Library x.dll\r\nPreamp: 0.0 dB\r\n");
    // The cleaned name is also what the list and the store hold, so a later write from the stored
    // profile cannot bring the line break back.
    EXPECT_EQ(st->profiles.back().name, "AVSTPlugin: Library x.dll");
    EXPECT_EQ(engine_->persisted().profiles.back().name, "AVSTPlugin: Library x.dll");
    EXPECT_EQ(st->status_message, "EQ-Profil 'AVSTPlugin: Library x.dll' ist aktiv.");
    // The user's own line stays first and gets the line break that it lacked; the Include comes
    // after it.
    EXPECT_EQ(files::read_file(eapo_ / "config.txt").value(), "Preamp: -3 dB\r\nInclude: tindrel_core_eq.txt\r\n");
}

TEST_F(SoundStudioTest, ProfileCommands) {
    // Values out of range on purpose: the name loses its outer spaces, the preamp of 20 is held at
    // 12 and the band of -15 at -12.
    SoundEqProfile p{"__new__", "  Mein Profil ", "Game.exe", "", 20.0f, {-15, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    auto a = engine_->save_profile(p);
    auto b = engine_->save_profile(p);
    ASSERT_TRUE(a && b);
    // Four built-in profiles and two new ones. Saving the same data twice gives two profiles with
    // different ids, because "__new__" never refers to an existing one.
    ASSERT_EQ(b->profiles.size(), 6u);
    EXPECT_NE(b->profiles[4].id, b->profiles[5].id);
    EXPECT_TRUE(b->profiles[4].id.starts_with("custom_"));
    EXPECT_EQ(b->profiles[4].name, "Mein Profil");
    EXPECT_EQ(b->profiles[4].preamp_db, 12.0f);
    EXPECT_EQ(b->profiles[4].bands_db[0], -12.0f);
    // Saving a profile also makes it the active one.
    EXPECT_EQ(b->active_profile_id, b->profiles[5].id);

    // Only spaces, so nothing is left after trimming.
    auto blank = engine_->save_profile({"x", "   ", std::nullopt, "", 0, {}});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Profilname darf nicht leer sein.");

    // Deleting the active profile makes the first one active and writes it.
    auto d = engine_->delete_profile(b->profiles[5].id);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->active_profile_id, "preset_extreme_steps");
    EXPECT_THAT(include_file(), HasSubstr("# Profile: Extrem Step Boost"));
    EXPECT_EQ(d->status_message, "EQ-Profil entfernt.");

    // An argument without a value leaves that setting as it is: here the equaliser goes off and
    // automatic switching stays on.
    auto off = engine_->set_eq_options(false, std::nullopt);
    EXPECT_THAT(include_file(), HasSubstr("# EQ bypassed (Normal Mode)"));
    EXPECT_TRUE(off.auto_switch_enabled);

    // The game watcher's switch: letter case ignored, the first match wins.
    engine_->auto_switch_eq_profile_for_game("GAME.EXE");
    // b still holds the list from before the deletion, so its ids can be used although entry 5 is
    // gone from the engine.
    EXPECT_EQ(engine_->status().active_profile_id, b->profiles[4].id);
    EXPECT_EQ(engine_->status().auto_switched_for_game, "GAME.EXE");
    engine_->auto_switch_eq_profile_for_game(std::nullopt);
    EXPECT_FALSE(engine_->status().auto_switched_for_game);
    // With automatic switching off, a game's start must leave the active profile alone.
    engine_->set_eq_options(std::nullopt, false);
    engine_->auto_switch_eq_profile_for_game("cod.exe");
    EXPECT_EQ(engine_->status().active_profile_id, b->profiles[4].id);

    // Results are ignored here, as "custom_x" does not exist. Together with the next line this
    // leaves only preset_extreme_steps, which then cannot be deleted.
    for (const auto& id : {"preset_spatial_3d", "preset_tarkov_rust", "preset_flat_studio", "custom_x"})
        (void)engine_->delete_profile(id);
    (void)engine_->delete_profile(b->profiles[4].id);
    auto last = engine_->delete_profile("preset_extreme_steps");
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), "Mindestens ein EQ-Profil muss vorhanden bleiben.");
}

// The game watcher reaches the automatic switch through its link.
TEST_F(SoundStudioTest, WatcherLinkSwitchesTheProfileForTheGame) {
    games::StudioLinks links;
    shell::link_sound_studio(links, engine_);
    ASSERT_TRUE(links.switch_eq_profile);
    // One of the built-in profiles belongs to this game, and the capitals show that letter case
    // does not matter here either.
    links.switch_eq_profile(std::string("CS2.EXE"));
    EXPECT_EQ(engine_->status().active_profile_id, "preset_spatial_3d");
    EXPECT_THAT(include_file(), HasSubstr("# Profile: 3D Ortung Pro"));
    links.switch_eq_profile(std::nullopt);
    EXPECT_FALSE(engine_->status().auto_switched_for_game);
    // The end of the game clears only the note of which game switched; the profile stays and does
    // not jump back.
    EXPECT_EQ(engine_->status().active_profile_id, "preset_spatial_3d");
}

TEST_F(SoundStudioTest, StoreLoadsWithDefaultsAndTellsAFailedSave) {
    const auto store = root() / "sound_studio_v1.json";
    // Reading the status does not need a store: without the file the defaults apply.
    EXPECT_FALSE(fs::exists(store));
    auto st = engine_->status();
    EXPECT_EQ(st.active_profile_id, "preset_extreme_steps");
    EXPECT_EQ(st.profiles.size(), 4u);
    EXPECT_EQ(st.status_message, "Sound & Footstep Studio bereit.");
    EXPECT_EQ(st.status_message_en, "Sound & Footstep Studio ready.");
    EXPECT_EQ(st.selected_device_id, kHad); // the most recently used device

    auto sel = engine_->select_device(kNoFx);
    EXPECT_EQ(sel.selected_device_id, kNoFx);
    // Read back from the file and not from the engine, which shows that a selection is saved at
    // once.
    auto saved = load_sound_studio_state(store);
    EXPECT_EQ(saved.selected_device_id, kNoFx);

    // A count of -1 makes every write fail until the faults are cleared, so a repeated attempt
    // would not help the save either.
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {5, -1, 0}; });
    auto failed = engine_->apply_profile("preset_spatial_3d");
    machine([](sim::Machine& m) { m.faults.clear(); });
    // The command still answers with a status, and the failed save is told in the messages, so the
    // user learns that the choice will not last.
    ASSERT_TRUE(failed);
    EXPECT_THAT(failed->status_message, HasSubstr("Einstellungen konnten nicht gespeichert werden: "));
    EXPECT_THAT(failed->status_message_en, HasSubstr("The settings could not be saved: "));
    // The store still has its former content: the failed write neither emptied nor damaged it.
    EXPECT_EQ(load_sound_studio_state(store).active_profile_id, "preset_extreme_steps");

    // A stored list keeps its own profiles first; missing built-ins come after them.
    std::ofstream(store, std::ios::binary) << R"({"eq_enabled": false, "auto_switch_enabled": true, "profiles": [
        {"id": "custom_1", "name": "Eigen", "game_label": "", "preamp_db": 1, "bands_db": [0,0,0,0,0,0,0,0,0,0]}]})";
    // One profile of its own and the four built-in ones make five, with the built-in ones in their
    // usual order behind it. The file names no active profile, and the loader leaves that open and
    // does not pick one.
    const auto loaded = load_sound_studio_state(store);
    ASSERT_EQ(loaded.profiles.size(), 5u);
    EXPECT_EQ(loaded.profiles[0].id, "custom_1");
    EXPECT_EQ(loaded.profiles[4].id, "preset_flat_studio");
    EXPECT_FALSE(loaded.active_profile_id);
    // Without a required field the whole store is the defaults.
    std::ofstream(store, std::ios::binary | std::ios::trunc) << R"({"eq_enabled": false, "profiles": []})";
    // The missing field is auto_switch_enabled. The "eq_enabled": false that the file does have is
    // not taken over either, so a state mixed from file and defaults cannot arise.
    EXPECT_EQ(load_sound_studio_state(store), PersistedSoundState{});
}

} // namespace
} // namespace zz::audio
