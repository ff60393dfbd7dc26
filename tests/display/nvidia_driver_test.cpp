/*
 * Checks the audit, apply and restore of the NVIDIA driver settings against a simulated driver.
 * Tests set the base profile or a failing status in the machine, call one of these functions and
 * then compare the profile, the logged driver calls and the error text. Changes collect in a
 * driver session and reach the profile with the save, so a failure before it must leave the
 * profile untouched. Between apply and restore the state is a backup file that holds the values
 * from before the first apply. Tear-down checks for every test that the driver was released again.
 */
#include "display/nvidia_drs.hpp"

#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::display;

namespace {

constexpr std::uint32_t kLowLatency = 0x0005F543;
constexpr std::uint32_t kPrerender = 0x007BA09E;
constexpr std::uint32_t kPstate = 0x1057EB71;
constexpr std::uint32_t kCudaP2 = 0x50166C5E;
constexpr std::uint32_t kShaderCache = 0x0019BB68;
constexpr std::uint32_t kTexture = 0x00CE2691;
// The apply removes this setting instead of writing it, so tests put it in the profile to see it
// vanish and return.
constexpr std::uint32_t kThreadControl = 0x20C1221E;
// Names a driver function, not a setting. Listing it under missing_interfaces takes the removal
// function away.
constexpr std::uint32_t kDeleteId = 0xE4A26362;

class NvidiaDriverSim : public zz::testing::SimMachineTest {
  protected:
    // Changing driver settings needs administrator rights, and the empty profile makes every
    // setting count as absent unless a test adds it.
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) {
            m.elevated = true;
            m.hardware.nvapi.drs.base_profile = {};
        });
    }
    void TearDown() override {
        // Every load was balanced by one unload, whatever the path.
        const auto nv = state().hardware.nvapi;
        // This also covers the tests that fail halfway through opening a session. An early return
        // that skips the clean-up shows up here as unequal counts or a session left open.
        EXPECT_EQ(nv.drs.initialize_calls, nv.drs.unload_calls);
        EXPECT_EQ(nv.initialised, 0);
        EXPECT_TRUE(nv.drs.sessions.empty());
        SimMachineTest::TearDown();
    }
    // Returns a copy, so a profile saved in a test keeps its values while the machine changes.
    std::map<std::uint32_t, std::uint32_t> profile() { return state().hardware.nvapi.drs.base_profile; }
    std::vector<std::string> calls() { return state().hardware.nvapi.drs.calls; }
    std::filesystem::path backup() { return *shell::state_dir() / kNvidiaBackupFileName; }
};

} // namespace

TEST_F(NvidiaDriverSim, AuditReadsTheBaseProfile) {
    struct Case {
        std::map<std::uint32_t, std::uint32_t> profile;
        bool ultra, all;
        const char* summary;
    };
    // Go by the values here and not by the field's name: low_latency_ultra is true for 1 and false
    // for 2, although the summary for 2 speaks of Ultra. The last case also shows that
    // all_optimized needs neither the prerender nor the texture setting.
    const Case cases[] = {
        {{}, false, false, "NVIDIA-Treiber nutzt die Standardeinstellungen."},
        {{{kLowLatency, 2}}, false, false,
         "„Niedrige Latenz“ steht auf Ultra. Das kann in manchen Spielen FPS kosten; empfohlen ist „Ein“."},
        {{{kLowLatency, 1}, {kPstate, 1}, {kCudaP2, 0}, {kShaderCache, 0xFFFFFFFF}}, true, true,
         "NVIDIA-Treiber ist für Spiele eingestellt (niedrige Latenz, voller Speichertakt, großer Shader-Cache)."},
    };
    for (const auto& c : cases) {
        machine([&](sim::Machine& m) { m.hardware.nvapi.drs.base_profile = c.profile; });
        const auto a = nvidia_driver_audit();
        EXPECT_TRUE(a.nvapi_available);
        EXPECT_EQ(a.low_latency_ultra, c.ultra);
        EXPECT_EQ(a.all_optimized, c.all);
        EXPECT_FALSE(a.max_prerendered_one);
        EXPECT_FALSE(a.texture_high_perf);
        EXPECT_EQ(a.summary, c.summary);
    }
    // Compares only the start of the JSON, which fixes the first key and the one that follows it.
    EXPECT_EQ(Json(nvidia_driver_audit()).dump().substr(0, 40), R"({"nvapi_available":true,"low_latency_ult)");
}

// A missing library, a missing function and a failed initialisation must all look the same to the
// caller: no driver.
TEST_F(NvidiaDriverSim, WithoutADriverTheAuditSaysSoAndChangesFail) {
    const std::vector<std::function<void(sim::Machine&)>> setups = {
        [](sim::Machine& m) { m.hardware.nvapi.installed = false; },
        [](sim::Machine& m) { m.hardware.nvapi.missing_interfaces = {0x577DD202}; },
        [](sim::Machine& m) { m.hardware.nvapi.init_status = -1; },
    };
    for (const auto& setup : setups) {
        machine([&](sim::Machine& m) {
            // Starts each round from a fresh driver, so that the fault of the round before does
            // not add to this one.
            m.hardware.nvapi = {};
            m.hardware.nvapi.installed = true;
            setup(m);
        });
        const auto a = nvidia_driver_audit();
        EXPECT_FALSE(a.nvapi_available);
        EXPECT_EQ(a.summary, "Kein NVIDIA Treiber aktiv (AMD/Intel GPU erkannt).");
        EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), "Kein NVIDIA NVAPI64 Treiber gefunden.");
        EXPECT_EQ(restore_nvidia_driver_defaults_impl().error(), "Kein NVIDIA NVAPI64 Treiber gefunden.");
        // The variant used by the Windows settings restore treats a missing driver as success,
        // while the direct restore above reports it as an error.
        EXPECT_TRUE(restore_nvidia_driver_if_present().has_value());
    }
}

// The session is opened in a fixed order: create, load settings, get the base profile. Each step
// clears the fault before it, because an earlier failure would hide the later one.
TEST_F(NvidiaDriverSim, SessionFailuresNameTheirCall) {
    machine([](sim::Machine& m) { m.hardware.nvapi.drs.create_status = -3; });
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), "NVAPI CreateSession rc=-3");
    // A status of 0 with an empty session handle is refused as well, which is why the error below
    // can read rc=0.
    machine([](sim::Machine& m) {
        m.hardware.nvapi.drs.create_status = 0;
        m.hardware.nvapi.drs.zero_session = true;
    });
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), "NVAPI CreateSession rc=0");
    machine([](sim::Machine& m) {
        m.hardware.nvapi.drs.zero_session = false;
        m.hardware.nvapi.drs.load_status = -101;
    });
    // Asked through the restore this time, to show that it reports session failures in the same
    // form as the apply.
    EXPECT_EQ(restore_nvidia_driver_defaults_impl().error(), "NVAPI LoadSettings rc=-101");
    machine([](sim::Machine& m) {
        m.hardware.nvapi.drs.load_status = 0;
        m.hardware.nvapi.drs.zero_profile = true;
    });
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), "NVAPI GetBaseProfile rc=0");
}

TEST_F(NvidiaDriverSim, ApplyWritesTheSetAndRestoreBringsBackWhatWasThere) {
    // Gives the apply one value to change (2 becomes 1) and one setting to remove, so the restore
    // has to handle both.
    machine([](sim::Machine& m) { m.hardware.nvapi.drs.base_profile = {{kLowLatency, 2}, {kThreadControl, 1}}; });
    const auto before = profile();
    auto applied = apply_nvidia_esports_driver_impl();
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_TRUE(applied->all_optimized);
    EXPECT_TRUE(applied->max_prerendered_one);
    EXPECT_TRUE(applied->texture_high_perf);
    // Nine settings are written, and kThreadControl is missing because the apply removed it.
    const std::map<std::uint32_t, std::uint32_t> esports = {
        {kLowLatency, 1}, {kPrerender, 1}, {kPstate, 1},      {kCudaP2, 0},  {kShaderCache, 0xFFFFFFFF},
        {kTexture, 20},   {0x002EC9F4, 0}, {0x00E73211, 1}, {0x64B54174, 1}};
    EXPECT_EQ(profile(), esports);

    // A user change in between, then a second apply: the kept values stay those of
    // before the first apply.
    machine([](sim::Machine& m) { m.hardware.nvapi.drs.base_profile[kLowLatency] = 0; });
    // The low latency value is 0 at this point. If this apply wrote the backup anew, 0 would
    // replace the 2 that the check below looks for.
    ASSERT_TRUE(apply_nvidia_esports_driver_impl());
    const auto kept = files::read_file(backup());
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find("\"0x0005F543\": 2"), std::string::npos) << *kept;
    // null marks a setting that was absent before the apply. The restore removes such a setting
    // instead of giving it a value.
    EXPECT_NE(kept->find("\"0x007BA09E\": null"), std::string::npos) << *kept;

    auto restored = restore_nvidia_driver_defaults_impl();
    ASSERT_TRUE(restored) << restored.error();
    // The profile is back to its two first entries; the user's 0 from in between is gone, because
    // only the state before the first apply is kept.
    EXPECT_EQ(profile(), before);
    // The backup goes after a successful restore. If it stayed, the next apply would hold on to
    // these old values.
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_EQ(restored->summary,
              "„Niedrige Latenz“ steht auf Ultra. Das kann in manchen Spielen FPS kosten; empfohlen ist „Ein“.");
}

TEST_F(NvidiaDriverSim, RefusedRequiredSettingStopsAndSavesNothing) {
    machine([](sim::Machine& m) { m.hardware.nvapi.drs.set_status[kPstate] = -5; });
    auto r = apply_nvidia_esports_driver_impl();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "NVAPI SetSetting 0x1057EB71 rc=-5");
    // The refused call is logged too, as the third. Neither a later setting nor a save follows it,
    // so the two settings accepted before it never reach the profile.
    EXPECT_EQ(calls(), (std::vector<std::string>{"set 0x0005F543=1", "set 0x007BA09E=1", "set 0x1057EB71=1"}));
    EXPECT_TRUE(profile().empty());
    machine([](sim::Machine& m) {
        // Assigning a new map also lifts the refusal of kPstate, so now the very first setting is
        // the one that fails.
        m.hardware.nvapi.drs.set_status = {{kLowLatency, -5}};
        m.hardware.nvapi.drs.calls.clear();
    });
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), "NVAPI SetSetting 0x0005F543 rc=-5");
}

// A refusal of these four does not stop the apply. Only the texture flag shows it, since
// all_optimized does not depend on them.
TEST_F(NvidiaDriverSim, RefusedOptionalSettingsStillSave) {
    for (const auto id : {kTexture, 0x002EC9F4u, 0x00E73211u, 0x64B54174u})
        machine([&](sim::Machine& m) { m.hardware.nvapi.drs.set_status[id] = -5; });
    auto r = apply_nvidia_esports_driver_impl();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->all_optimized);
    EXPECT_FALSE(r->texture_high_perf);
    EXPECT_EQ(calls().back(), "save");
}

// All settings are accepted in the session, but without the save the profile stays empty.
TEST_F(NvidiaDriverSim, FailedSaveIsAnError) {
    machine([](sim::Machine& m) { m.hardware.nvapi.drs.save_status = -2; });
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), "NVAPI SaveSettings fehlgeschlagen (rc=-2).");
    EXPECT_TRUE(profile().empty());
}

TEST_F(NvidiaDriverSim, WithoutTheRemovalFunction) {
    machine([](sim::Machine& m) {
        m.hardware.nvapi.missing_interfaces = {kDeleteId};
        m.hardware.nvapi.drs.base_profile = {{kThreadControl, 1}};
    });
    // Without a backup the restore changes nothing and counts as done.
    ASSERT_TRUE(restore_nvidia_driver_defaults_impl());
    // The log covers setting, removing and saving; an empty one means the restore did not touch
    // the driver.
    EXPECT_TRUE(calls().empty());
    // The apply skips the removal of setting 9.
    ASSERT_TRUE(apply_nvidia_esports_driver_impl());
    // The apply succeeds although the setting is still there, so this removal is not one of its
    // required steps.
    EXPECT_EQ(profile()[kThreadControl], 1u);
    // The kept values come back; the settings that were absent cannot be removed,
    // and that is an error with the backup kept.
    auto r = restore_nvidia_driver_defaults_impl();
    ASSERT_FALSE(r);
    // Before the apply the profile held only kThreadControl, so low latency is the first in the
    // list of settings that cannot be removed.
    EXPECT_TRUE(r.error().starts_with("NVAPI DeleteProfileSetting fehlt: 0x0005F543, ")) << r.error();
    EXPECT_TRUE(std::filesystem::exists(backup()));
    EXPECT_EQ(profile()[kThreadControl], 1u);
}

// Breaks first a step that writes a value back and then one that removes a setting. Both must
// leave the applied profile and the backup in place, so the restore can be tried again.
TEST_F(NvidiaDriverSim, FailedRestoreStepKeepsTheBackupAndSavesNothing) {
    machine([](sim::Machine& m) { m.hardware.nvapi.drs.base_profile = {{kLowLatency, 2}}; });
    ASSERT_TRUE(apply_nvidia_esports_driver_impl());
    const auto applied = profile();
    machine([](sim::Machine& m) {
        // Low latency had the value 2 before the apply, so the restore writes it back, and this
        // status makes that write fail.
        m.hardware.nvapi.drs.set_status[kLowLatency] = -137;
        m.hardware.nvapi.drs.calls.clear();
    });
    EXPECT_EQ(restore_nvidia_driver_defaults_impl().error(), "NVAPI SetSetting 0x0005F543 rc=-137");
    machine([](sim::Machine& m) {
        // With writing allowed again the restore gets as far as the removals. kCudaP2 was absent
        // before the apply, so it is one of them.
        m.hardware.nvapi.drs.set_status.clear();
        m.hardware.nvapi.drs.delete_status[kCudaP2] = -6;
    });
    EXPECT_EQ(restore_nvidia_driver_defaults_impl().error(), "NVAPI DeleteProfileSetting 0x50166C5E rc=-6");
    // Tolerating a missing driver does not hide a real failure: the error comes through unchanged.
    EXPECT_EQ(restore_nvidia_driver_if_present().error(), "NVAPI DeleteProfileSetting 0x50166C5E rc=-6");
    EXPECT_EQ(profile(), applied);
    EXPECT_TRUE(std::filesystem::exists(backup()));
    // The log was cleared after the apply, whose own save would otherwise be found here.
    for (const auto& c : calls())
        EXPECT_NE(c, "save");
}

TEST_F(NvidiaDriverSim, WithoutRightsNothingChanges) {
    machine([](sim::Machine& m) { m.elevated = false; });
    EXPECT_EQ(apply_nvidia_esports_driver_impl().error(), "Dafür braucht ZizirurIzudur Administratorrechte.");
    EXPECT_EQ(restore_nvidia_driver_defaults_impl().error(), "Dafür braucht ZizirurIzudur Administratorrechte.");
    EXPECT_TRUE(calls().empty());
    // The rights are checked before the driver is initialised at all. The audit below only reads
    // and works without them.
    EXPECT_EQ(state().hardware.nvapi.drs.initialize_calls, 0);
    EXPECT_TRUE(nvidia_driver_audit().nvapi_available);
}

TEST_F(NvidiaDriverSim, SettingRecordHasTheDriversLayout) {
    platform::NvdrsSetting s;
    // The driver reads this record by byte position, so another member size or other padding would
    // make it take the wrong bytes. The current value starts at byte 8220, which leaves 12320 -
    // 8220 = 4100 bytes from there to the end.
    EXPECT_EQ(sizeof(s), 12320u);
    EXPECT_EQ(reinterpret_cast<const char*>(&s.u32CurrentValue) - reinterpret_cast<const char*>(&s), 8220);
}
