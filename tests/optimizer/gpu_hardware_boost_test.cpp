/*
 * Runs the GPU boost code against a simulated machine whose NVML library can be missing, can
 * refuse calls or can lack functions. A boost first saves the GPU's present limits in a marker,
 * then raises power limit and clock offsets; "off", the clean shutdown or the crash restore read
 * that marker and write the old values back. The first fixture looks at loading and the status
 * record, the second adds fixed device limits for the boost and rollback tests. Engine, marker
 * file and simulated device are the shared state, so most tests check more than one of them after
 * a step. A marker has to outlast a failed restore, which is why many cases compare its text
 * before and after.
 */
#include "optimizer/gpu_hardware_boost.hpp"

#include "app/shutdown.hpp"
#include "core/state_registry.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zz;
using namespace zz::optimizer;
namespace fs = std::filesystem;

// nvml() edits the simulated device in place and device() reads it back, while the marker lives in
// a "state" folder below the root of the simulated machine.
class GpuStatusSim : public zz::testing::SimMachineTest {
  protected:
    // The folder is not created here. Tests that need a file in it before the first boost go
    // through write_marker().
    fs::path state_folder() const { return root() / "state"; }
    fs::path marker_file() const { return state_folder() / kGpuBoostMarkerFileName; }
    // Each call loads the library again and builds a new engine over the same state folder. A
    // second engine therefore knows of an earlier boost only through the marker file, just as a
    // restarted program does. With NVML absent the engine is built on a null library.
    std::shared_ptr<GpuHardwareBoostEngine> engine() {
        return std::make_shared<GpuHardwareBoostEngine>(nvml_load(), state_folder());
    }
    GpuBoostStatus status() { return get_gpu_hardware_boost_status(*engine()); }
    void nvml(const std::function<void(sim::Nvml&)>& f) {
        machine([&](sim::Machine& m) { f(m.hardware.nvml); });
    }
    // Returns a copy, so a result held in a variable does not follow later changes; call it again
    // after each step that touches the GPU.
    sim::Nvml device() const { return state().hardware.nvml; }
    std::string marker_text() const {
        auto text = files::read_file(marker_file());
        return text ? *text : std::string("<none>");
    }
    // The folder is made first because a test may plant a marker before any boost has run. The
    // ASSERT leaves only this helper when it fails; the calling test goes on.
    void write_marker(std::string_view text) {
        fs::create_directories(state_folder());
        ASSERT_TRUE(files::write_file_atomic(marker_file(), text));
    }
};

TEST_F(GpuStatusSim, WithoutNvmlTheRecordIsWholeWithItsFallBacks) {
    nvml([](sim::Nvml& n) { n.installed = false; });
    auto engine = GpuHardwareBoostEngine::create();
    // The level is set by hand to show that the status does not repeat it when the library is
    // absent: the engine holds "safe", the record says "off".
    engine->locked([](GpuBoostState& s) { s.active_profile = GpuBoostProfile::safe; });
    const auto s = get_gpu_hardware_boost_status(*engine);
    EXPECT_FALSE(s.nvml_available);
    EXPECT_FALSE(s.can_tune_clocks);
    EXPECT_TRUE(s.is_elevated_admin);
    EXPECT_EQ(s.gpu_name, "Nicht-NVIDIA GPU");
    EXPECT_EQ(s.pstate_label, "N/A");
    EXPECT_EQ(s.active_profile, GpuBoostProfile::off);
    EXPECT_EQ(s.status_message, kNoNvmlMessage);
    EXPECT_EQ(s.status_message_en, kNoNvmlMessageEn);
    const Json j = s;
    // The count covers absent values too, since an empty last_error is written as null and not
    // left out. Adding or dropping a field of the record changes this number.
    EXPECT_EQ(j.size(), 32u);
    EXPECT_EQ(j["active_profile"], "off");
    EXPECT_TRUE(j["last_error"].is_null());
    // The JSON keeps the order in which fields are written. Sorted by name, "active_profile" would
    // come before this key.
    EXPECT_EQ(j.begin().key(), "nvml_available");
}

// The steps break one condition at a time on the same device, and each undoes the previous fault
// first, so that a failure can be put down to a single cause.
TEST_F(GpuStatusSim, LibraryLoadNeedsInitDeviceAndEveryRequiredFunction) {
    EXPECT_TRUE(status().nvml_available);
    nvml([](sim::Nvml& n) { n.init_rc = 9; });
    EXPECT_FALSE(status().nvml_available);
    nvml([](sim::Nvml& n) {
        n.init_rc = 0;
        n.device_present = false;
    });
    EXPECT_FALSE(status().nvml_available);
    nvml([](sim::Nvml& n) {
        n.device_present = true;
        n.missing_functions = {"nvmlDeviceGetBAR1MemoryInfo"};
    });
    EXPECT_FALSE(status().nvml_available);
}

// NVML reports milliwatts and bytes, the record holds watts and megabytes. The draw keeps its
// fraction, 123456 mW being 123.456 W, while limits are cut to whole watts: 449999 mW gives 449
// and 150500 mW gives 150.
TEST_F(GpuStatusSim, DeviceFiguresAreConverted) {
    nvml([](sim::Nvml& n) {
        n.name = "NVIDIA GeForce RTX 4090";
        n.power_usage_mw = 123'456;
        n.power_limit_mw = 449'999;
        n.power_default_limit_mw = 450'000;
        n.power_min_limit_mw = 150'500;
        n.power_max_limit_mw = 600'000;
        // 85 degrees is the last value that does not trip the guard; the second half of the test
        // sets 86 and expects it tripped.
        n.temperature_c = 85;
        n.pstate = 2;
        // 4294967296 / 1048576 = 4096 MB, which counts as resizable BAR being on. The 256 MB set
        // further down does not.
        n.bar1_total_bytes = 4'294'967'296ULL;
        n.graphics_offset_mhz = 120;
        n.graphics_offset_max_mhz = 1000;
        n.memory_offset_mhz = -50;
        n.memory_offset_max_mhz = 1500;
    });
    auto s = status();
    EXPECT_EQ(s.gpu_name, "NVIDIA GeForce RTX 4090");
    EXPECT_DOUBLE_EQ(s.power_draw_w, 123.456);
    EXPECT_EQ(s.power_limit_w, 449u);
    EXPECT_EQ(s.power_default_w, 450u);
    EXPECT_EQ(s.power_min_w, 150u);
    EXPECT_EQ(s.power_max_w, 600u);
    EXPECT_EQ(s.pstate_label, "P2");
    EXPECT_EQ(s.bar1_total_mb, 4096u);
    EXPECT_TRUE(s.rebar_enabled);
    EXPECT_FALSE(s.thermal_guard_tripped);
    EXPECT_EQ(s.core_offset_mhz, 120);
    EXPECT_EQ(s.max_core_offset_mhz, 1000);
    EXPECT_EQ(s.mem_offset_mhz, -50);
    EXPECT_EQ(s.max_mem_offset_mhz, 1500);
    EXPECT_TRUE(s.can_tune_clocks);
    EXPECT_EQ(s.status_message, kNvmlReadyMessage);

    nvml([](sim::Nvml& n) {
        n.temperature_c = 86;
        n.bar1_total_bytes = 256ull * 1024 * 1024;
        // A name of blanks counts as no name. The fall-back "NVIDIA GPU" differs from the text for
        // a machine without NVML, because here the library did load.
        n.name = "    ";
    });
    s = status();
    EXPECT_TRUE(s.thermal_guard_tripped);
    EXPECT_FALSE(s.rebar_enabled);
    EXPECT_EQ(s.bar1_total_mb, 256u);
    EXPECT_EQ(s.gpu_name, "NVIDIA GPU");
}

TEST_F(GpuStatusSim, OptionalFunctionsAndFailingCallsLeaveZeros) {
    nvml([](sim::Nvml& n) {
        // The device really has an offset of 100, so the 0 expected below can only come from the
        // missing reader.
        n.graphics_offset_mhz = 100;
        n.missing_functions = {"nvmlDeviceGetClockOffsets", "nvmlDeviceSetClockOffsets"};
        // A failing read leaves its own field at zero and does not spoil the rest: the power limit
        // is still read as 200 W and NVML still counts as available.
        n.failing = {{"nvmlDeviceGetPowerUsage", 3}, {"nvmlDeviceGetTemperature", 15}};
    });
    auto s = status();
    EXPECT_TRUE(s.nvml_available);
    EXPECT_EQ(s.core_offset_mhz, 0);
    EXPECT_EQ(s.max_mem_offset_mhz, 0);
    EXPECT_TRUE(s.can_tune_clocks); // the VF-offset setter is still there
    EXPECT_EQ(s.power_draw_w, 0);
    EXPECT_EQ(s.temp_c, 0u);
    EXPECT_EQ(s.power_limit_w, 200u);

    nvml([](sim::Nvml& n) {
        // Now both ways of setting the graphics offset are gone, and clocks count as not tunable
        // although the memory VF-offset setter is not among the missing ones. The offset reader is
        // present again but fails, which must read as 0 just like an absent one.
        n.missing_functions = {"nvmlDeviceSetClockOffsets", "nvmlDeviceSetGpcClkVfOffset"};
        n.failing = {{"nvmlDeviceGetClockOffsets", 2}};
    });
    s = status();
    EXPECT_FALSE(s.can_tune_clocks);
    EXPECT_EQ(s.core_offset_mhz, 0);
}

TEST_F(GpuStatusSim, EngineStateIsReported) {
    auto engine = GpuHardwareBoostEngine::create();
    engine->locked([](GpuBoostState& s) {
        s.active_profile = GpuBoostProfile::turbo;
        s.clocks_locked = true;
        s.last_error = "Power-Limit NVML rc=3";
        s.status_message = "MAX TURBO AKTIV";
    });
    // Elevation is changed after the engine was built, so the status has to take it from the
    // machine and not from anything stored earlier.
    machine([](sim::Machine& m) { m.elevated = false; });
    const Json j = get_gpu_hardware_boost_status(*engine);
    EXPECT_EQ(j["active_profile"], "turbo");
    EXPECT_EQ(j["clocks_locked"], true);
    EXPECT_EQ(j["last_error"], "Power-Limit NVML rc=3");
    EXPECT_EQ(j["status_message"], "MAX TURBO AKTIV");
    EXPECT_EQ(j["is_elevated_admin"], false);
}

// Every start that fails after the library opened leaves nothing behind: an
// initialised library is shut down, an opened one freed.
TEST_F(GpuStatusSim, FailedLoadShutsNvmlDownAndFreesTheLibrary) {
    // One way for a load to fail, with whether nvmlShutdown must have been called by then. That is
    // due once initialisation has succeeded, and not before.
    struct Case {
        const char* what;
        std::function<void(sim::Nvml&)> setup;
        bool shut_down;
    };
    // In the first case nothing may stay initialised although there is no way to shut down, so the
    // loader has to look up nvmlShutdown before it initialises. In the last three, initialisation
    // has worked and exactly one shutdown must follow.
    const std::vector<Case> cases = {
        {"nvmlShutdown missing", [](sim::Nvml& n) { n.missing_functions = {"nvmlShutdown"}; }, false},
        {"init fails", [](sim::Nvml& n) { n.init_rc = 9; }, false},
        {"handle call fails", [](sim::Nvml& n) { n.handle_rc = 6; }, true},
        {"null handle", [](sim::Nvml& n) { n.device_present = false; }, true},
        {"required function missing",
         [](sim::Nvml& n) { n.missing_functions = {"nvmlDeviceGetPerformanceState"}; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded calls and counters of the previous case; otherwise its nvmlShutdown
        // would be counted again below.
        sim::reset(sim::default_machine());
        nvml(c.setup);
        EXPECT_EQ(nvml_load(), nullptr);
        const auto n = device();
        EXPECT_EQ(n.open_libraries, 0);
        EXPECT_EQ(n.initialised, 0);
        EXPECT_EQ(std::count(n.calls.begin(), n.calls.end(), "nvmlShutdown"), c.shut_down ? 1 : 0);
    }
    sim::reset(sim::default_machine());
    auto lib = nvml_load();
    ASSERT_NE(lib, nullptr);
    lib.reset(); // the application keeps it loaded and initialised for good
    EXPECT_EQ(device().open_libraries, 1);
    EXPECT_EQ(device().initialised, 1);
    // The library opened above is still loaded, yet a new load must fail once NVML is gone: an
    // earlier success is not handed out again.
    nvml([](sim::Nvml& n) { n.installed = false; });
    EXPECT_EQ(nvml_load(), nullptr);
}

class GpuBoostSim : public GpuStatusSim {
  protected:
    // Gives every boost test the same room: 200 W now and by default, up to 250 W allowed, offsets
    // up to 400 and 1500 MHz, and 60 degrees, well below the guard. sim::reset() discards these
    // values, so a test that resets midway has to call SetUp() again if it relies on them.
    void SetUp() override {
        GpuStatusSim::SetUp();
        nvml([](sim::Nvml& n) {
            n.power_limit_mw = 200'000;
            n.power_default_limit_mw = 200'000;
            n.power_min_limit_mw = 100'000;
            n.power_max_limit_mw = 250'000;
            n.graphics_offset_min_mhz = -1000;
            n.memory_offset_min_mhz = -1000;
            n.graphics_offset_max_mhz = 400;
            n.memory_offset_max_mhz = 1500;
            n.temperature_c = 60;
        });
    }
    // Setter calls are recorded with their value, as in "nvmlDeviceSetGpcClkVfOffset +90".
    // Matching by prefix lets a test name the function alone or the function with its argument.
    static bool contains(const std::vector<std::string>& calls, std::string_view prefix) {
        return std::any_of(calls.begin(), calls.end(), [&](const auto& c) { return c.starts_with(prefix); });
    }
};

// Each row gives the device's largest offsets, the level, and the offsets expected. Turbo grows
// with the device, 100/500 MHz at 400/1500 but 150/1000 at 800/3000. Safe asks for 90/500 and is
// cut to 60/200 when the device allows no more than that.
TEST_F(GpuBoostSim, LevelsRaiseThePowerLimitAndClampTheOffsets) {
    struct Case {
        std::int32_t max_core, max_mem;
        GpuBoostProfile level;
        std::int32_t core, mem;
    };
    for (const auto& c : std::vector<Case>{{400, 1500, GpuBoostProfile::safe, 90, 500},
                                           {400, 1500, GpuBoostProfile::turbo, 100, 500},
                                           {800, 3000, GpuBoostProfile::turbo, 150, 1000},
                                           {60, 200, GpuBoostProfile::safe, 60, 200}}) {
        SCOPED_TRACE(::testing::Message() << c.max_core << "/" << c.max_mem << " " << Json(c.level));
        nvml([&](sim::Nvml& n) {
            n.graphics_offset_max_mhz = c.max_core;
            n.memory_offset_max_mhz = c.max_mem;
        });
        // The new engine takes the present GPU values as originals. That is right here because the
        // previous row ended with "off" and left no marker.
        auto e = engine();
        const auto s = apply_gpu_hardware_boost(*e, c.level);
        EXPECT_EQ(s.active_profile, c.level);
        EXPECT_EQ(s.power_limit_w, 250u);
        EXPECT_EQ(s.core_offset_mhz, c.core);
        EXPECT_EQ(s.mem_offset_mhz, c.mem);
        // The status names what the level sets on this GPU, so its text can say it.
        const auto& told = c.level == GpuBoostProfile::safe ? s.safe_offsets_mhz : s.turbo_offsets_mhz;
        // The order in the pair is core, then memory. It has to equal what was applied after
        // clamping, not the level's unclamped figures.
        EXPECT_EQ(told, (std::array<std::int32_t, 2>{c.core, c.mem}));
        EXPECT_FALSE(s.last_error);
        const auto label = c.level == GpuBoostProfile::safe ? "SAFE BOOST" : "MAX TURBO";
        EXPECT_EQ(
            s.status_message,
            fmt::format("{} AKTIV: Power 250 W · GPU {:+} MHz · VRAM {:+} MHz (Watchdog-Rollback aktiv)",
                        label, c.core, c.mem));
        EXPECT_EQ(s.status_message_en,
                  fmt::format("{} ACTIVE: Power 250 W · GPU {:+} MHz · VRAM {:+} MHz (watchdog rollback on)",
                              label, c.core, c.mem));
        // Also clears the way for the next row: a boost does not lower an offset that is already
        // higher, so leftovers of 150 MHz would hide the 60 expected later.
        EXPECT_EQ(apply_gpu_hardware_boost(*e, GpuBoostProfile::off).core_offset_mhz, 0);
        EXPECT_FALSE(fs::exists(marker_file()));
    }
}

TEST_F(GpuBoostSim, DevicesWithoutTheOptionalOffsetFunctions) {
    // No offset reader: the largest offsets read as 0, so both targets are 0.
    nvml([](sim::Nvml& n) { n.missing_functions = {"nvmlDeviceGetClockOffsets"}; });
    auto s = apply_gpu_hardware_boost(*engine(), GpuBoostProfile::turbo);
    // The level still counts as active, since the power limit did rise. Offsets of 0 are the
    // clamped target here and so are no error.
    EXPECT_EQ(s.active_profile, GpuBoostProfile::turbo);
    EXPECT_EQ(s.power_limit_w, 250u);
    EXPECT_FALSE(s.last_error);
    EXPECT_EQ(device().graphics_offset_mhz, 0);

    // No setter at all: the power limit still rises, both offsets are reported.
    sim::reset(sim::default_machine());
    // The reset above brought back the default machine, so the limits of the fixture have to be
    // set once more before the next case.
    SetUp();
    nvml([](sim::Nvml& n) {
        n.missing_functions = {"nvmlDeviceSetClockOffsets", "nvmlDeviceSetGpcClkVfOffset",
                               "nvmlDeviceSetMemClkVfOffset", "nvmlDeviceResetGpuLockedClocks"};
    });
    s = apply_gpu_hardware_boost(*engine(), GpuBoostProfile::safe);
    EXPECT_EQ(s.power_limit_w, 250u);
    // The failures are joined with " · " in the order core, memory. The missing function for
    // resetting locked GPU clocks is not listed: that step is skipped silently.
    EXPECT_EQ(s.last_error,
              "GPU-Takt-Offset von Treiber/VBIOS blockiert · VRAM-Takt-Offset von Treiber/VBIOS blockiert");
    EXPECT_EQ(s.status_message, "SAFE BOOST AKTIV: Power 250 W (Watchdog-Rollback aktiv)");
    // The two resets of locked clocks are independent of each other. The absent one is not called,
    // and its absence does not hold back the other.
    EXPECT_FALSE(contains(device().calls, "nvmlDeviceResetGpuLockedClocks"));
    EXPECT_TRUE(contains(device().calls, "nvmlDeviceResetMemoryLockedClocks"));

    // Only the older VF-offset setters.
    sim::reset(sim::default_machine());
    SetUp();
    nvml([](sim::Nvml& n) { n.missing_functions = {"nvmlDeviceSetClockOffsets"}; });
    s = apply_gpu_hardware_boost(*engine(), GpuBoostProfile::safe);
    EXPECT_EQ(s.core_offset_mhz, 90);
    EXPECT_EQ(s.mem_offset_mhz, 500);
    // The recorded call proves the route: the offset went through the older setter, not just that
    // the final value is right.
    EXPECT_TRUE(contains(device().calls, "nvmlDeviceSetGpcClkVfOffset +90"));
}

TEST_F(GpuBoostSim, ABoostNeverLowersAUserOffsetAndFailuresAreListed) {
    nvml([](sim::Nvml& n) {
        // Above the 90 MHz of the safe level, so it must stay at 120, while the memory offset is
        // still raised to 500.
        n.graphics_offset_mhz = 120;
        // A refused power limit is reported but does not stop the boost. The offsets are set, the
        // limit stays at 200 W, and the level becomes active with an error beside it.
        n.failing = {{"nvmlDeviceSetPowerManagementLimit", 3}};
    });
    const auto s = apply_gpu_hardware_boost(*engine(), GpuBoostProfile::safe);
    EXPECT_EQ(s.core_offset_mhz, 120);
    EXPECT_EQ(s.mem_offset_mhz, 500);
    EXPECT_EQ(s.power_limit_w, 200u);
    EXPECT_EQ(s.last_error, "Power-Limit NVML rc=3");
    EXPECT_EQ(s.last_error_en, "Power limit NVML rc=3");
    EXPECT_EQ(s.active_profile, GpuBoostProfile::safe);
}

TEST_F(GpuBoostSim, ThermalGuardLimitsTurboAboveEightyFiveDegrees) {
    // One degree above the limit: turbo is asked for, but safe is applied and reported, with a
    // core offset of 90 instead of 100.
    nvml([](sim::Nvml& n) { n.temperature_c = 86; });
    auto e = engine();
    auto s = apply_gpu_hardware_boost(*e, GpuBoostProfile::turbo);
    EXPECT_EQ(s.active_profile, GpuBoostProfile::safe);
    EXPECT_EQ(s.core_offset_mhz, 90);
    EXPECT_TRUE(s.thermal_guard_tripped);
    // The guard's note comes before the rollback note, and both must close the message.
    EXPECT_TRUE(s.status_message.ends_with(
        " (Temp-Schutz bei 86°C: automatisch auf Safe-Stufe begrenzt) (Watchdog-Rollback aktiv)"))
        << s.status_message;
    EXPECT_TRUE(s.status_message_en.ends_with(
        " (temperature guard at 86°C: held to the Safe level) (watchdog rollback on)"))
        << s.status_message_en;
    // The guard is judged anew for each request. The same engine now goes from safe to turbo and
    // the offset climbs from 90 to 100.
    nvml([](sim::Nvml& n) { n.temperature_c = 85; });
    s = apply_gpu_hardware_boost(*e, GpuBoostProfile::turbo);
    EXPECT_EQ(s.active_profile, GpuBoostProfile::turbo);
    EXPECT_EQ(s.core_offset_mhz, 100);
    EXPECT_FALSE(s.thermal_guard_tripped);
}

TEST_F(GpuBoostSim, MarkerKeepsTheFirstValuesAndOffPutsThemBack) {
    // Uneven starting values, one of them negative, so that a restore to defaults or to zero would
    // be noticed.
    nvml([](sim::Nvml& n) {
        n.power_limit_mw = 180'000;
        n.graphics_offset_mhz = 15;
        n.memory_offset_mhz = -20;
    });
    auto e = engine();
    apply_gpu_hardware_boost(*e, GpuBoostProfile::safe);
    const auto first = marker_text();
    // The file holds milliwatts and MHz in this exact layout. The watchdog's restore reads the
    // same file without an engine, so names and units must stay in step with
    // read_gpu_boost_marker().
    EXPECT_EQ(first, R"({
  "active": true,
  "original_power_limit_mw": 180000,
  "original_core_offset_mhz": 15,
  "original_mem_offset_mhz": -20
})");
    // By now the GPU runs at 250 W with raised offsets. Saving those as originals would make "off"
    // restore the boosted values, so the first marker must stand.
    apply_gpu_hardware_boost(*e, GpuBoostProfile::turbo);
    EXPECT_EQ(marker_text(), first);
    const auto s = apply_gpu_hardware_boost(*e, GpuBoostProfile::off);
    EXPECT_EQ(s.active_profile, GpuBoostProfile::off);
    EXPECT_EQ(s.status_message,
              "GPU auf deine vorherigen Werte zurückgesetzt (180 W · GPU +15 MHz · VRAM -20 MHz).");
    EXPECT_EQ(s.status_message_en, "GPU back at your former values (180 W · GPU +15 MHz · VRAM -20 MHz).");
    EXPECT_FALSE(s.last_error);
    EXPECT_FALSE(s.last_error_en);
    const auto n = device();
    EXPECT_EQ(n.power_limit_mw, 180'000u);
    EXPECT_EQ(n.graphics_offset_mhz, 15);
    EXPECT_EQ(n.memory_offset_mhz, -20);
    EXPECT_FALSE(fs::exists(marker_file()));
    // The copy in memory has to go along with the file, or the engine would still believe that a
    // restore is due.
    EXPECT_FALSE(e->locked([](GpuBoostState& st) { return st.marker.active; }));
    EXPECT_TRUE(fs::is_empty(state_folder())); // no temporary file left
}

TEST_F(GpuBoostSim, OffWithoutMarkerLeavesTheGpuAlone) {
    auto e = engine();
    // Old texts are planted to tell the two apart: "off" clears the error even with nothing to
    // restore, but leaves the message as it was.
    e->locked([](GpuBoostState& st) {
        st.last_error = "alt";
        st.status_message = "vorher";
    });
    // Cleared after the engine is built, so that calls made while loading the library are not
    // mistaken for calls made by "off".
    nvml([](sim::Nvml& n) { n.calls.clear(); });
    const auto s = apply_gpu_hardware_boost(*e, GpuBoostProfile::off);
    EXPECT_FALSE(s.last_error);
    EXPECT_EQ(s.status_message, "vorher");
    EXPECT_TRUE(device().calls.empty());
}

TEST_F(GpuBoostSim, AFailedRestoreKeepsTheMarkerForAnotherAttempt) {
    auto e = engine();
    apply_gpu_hardware_boost(*e, GpuBoostProfile::safe);
    const auto saved = marker_text();
    // Only the power limit is refused. One value not restored is enough to keep the whole marker
    // and to leave "safe" as the active level.
    nvml([](sim::Nvml& n) { n.failing = {{"nvmlDeviceSetPowerManagementLimit", 999}}; });
    auto s = apply_gpu_hardware_boost(*e, GpuBoostProfile::off);
    EXPECT_EQ(s.active_profile, GpuBoostProfile::safe);
    ASSERT_TRUE(s.last_error);
    EXPECT_TRUE(s.last_error->starts_with("Zurücksetzen unvollständig: Power-Limit NVML rc=999"))
        << *s.last_error;
    EXPECT_EQ(marker_text(), saved);
    // The second "off" on the same engine works from the kept marker and completes: 200 W again,
    // and only then is the file removed.
    nvml([](sim::Nvml& n) { n.failing.clear(); });
    s = apply_gpu_hardware_boost(*e, GpuBoostProfile::off);
    EXPECT_EQ(s.active_profile, GpuBoostProfile::off);
    EXPECT_EQ(device().power_limit_mw, 200'000u);
    EXPECT_FALSE(fs::exists(marker_file()));
}

// A run that could not put the GPU back left its marker: its values, not the
// boosted ones the GPU has now, are the originals.
TEST_F(GpuBoostSim, AMarkerPresentAtStartIsKeptAndRestored) {
    // The memory offset is left out on purpose; it reads as 0, as the comparison below shows.
    write_marker(R"({"active": true, "original_power_limit_mw": 150000, "original_core_offset_mhz": 30})");
    // The GPU as an interrupted run would leave it, still boosted. Its 250 W must not be taken for
    // an original.
    nvml([](sim::Nvml& n) {
        n.power_limit_mw = 250'000;
        n.graphics_offset_mhz = 90;
    });
    auto e = engine();
    apply_gpu_hardware_boost(*e, GpuBoostProfile::turbo);
    // Fields in order: active, power limit in mW, core offset, memory offset. The values are those
    // of the file, although a new turbo has just been applied.
    EXPECT_EQ(e->locked([](GpuBoostState& st) { return st.marker; }),
              (GpuBoostRollbackMarker{true, 150'000, 30, 0}));
    apply_gpu_hardware_boost(*e, GpuBoostProfile::off);
    EXPECT_EQ(device().power_limit_mw, 150'000u);
    EXPECT_EQ(device().graphics_offset_mhz, 30);
    EXPECT_FALSE(fs::exists(marker_file()));

    // "off" alone (the clean shutdown) puts a leftover back as well.
    write_marker(R"({"active": true, "original_power_limit_mw": 160000})");
    // A new engine that has never boosted still has to look at the file. Offsets missing from it
    // are restored as 0.
    apply_gpu_hardware_boost(*engine(), GpuBoostProfile::off);
    EXPECT_EQ(device().power_limit_mw, 160'000u);
    EXPECT_FALSE(fs::exists(marker_file()));

    // Values this device cannot have are not written to it; the file is kept aside.
    const auto bad = R"({"active": true, "original_power_limit_mw": 900000})";
    // 900 W is above the device's 250 W maximum. The marker is set aside under another name with
    // its text unchanged, and the new one records the 160 W that the previous "off" left on the
    // GPU.
    write_marker(bad);
    apply_gpu_hardware_boost(*engine(), GpuBoostProfile::safe);
    EXPECT_EQ(read_gpu_boost_marker(marker_text())->original_power_limit_mw, 160'000u);
    EXPECT_EQ(*files::read_file(state_folder() / "gpu_hw_boost_rollback.json.unusable"), bad);
}

TEST_F(GpuBoostSim, WithoutAMarkerFileTheStatusPromisesNoWatchdogRollback) {
    // The state folder's place is taken by a file, so the marker cannot be written.
    ASSERT_TRUE(files::write_file_atomic(root() / "blocked", "x"));
    // No folder can be made where a file already stands. The boost goes ahead all the same, with
    // the marker held in memory only.
    auto e = std::make_shared<GpuHardwareBoostEngine>(nvml_load(), root() / "blocked");
    auto s = apply_gpu_hardware_boost(*e, GpuBoostProfile::safe);
    EXPECT_TRUE(s.status_message.ends_with(" (ohne Watchdog-Rollback: Sicherungsdatei nicht geschrieben)"))
        << s.status_message;
    EXPECT_EQ(s.status_message.find("(Watchdog-Rollback aktiv)"), std::string::npos);
    // The memory copy still lets "off" restore.
    s = apply_gpu_hardware_boost(*e, GpuBoostProfile::off);
    // This works within the same engine. After a crash nothing on disk would tell the watchdog
    // what to restore, hence the different ending of the message.
    EXPECT_EQ(device().power_limit_mw, 200'000u);
    EXPECT_EQ(device().graphics_offset_mhz, 0);
}

TEST_F(GpuBoostSim, RefusedLevelsChangeNothingAndAreNotStored) {
    shell::SettingsState settings;
    settings.settings.boost_config.gpu_boost_profile = GpuBoostProfile::off;
    const auto file = root() / "settings.json";
    // Without elevation the request is refused before anything happens: no NVML call, no marker,
    // and the stored level unchanged both in memory and on disk.
    machine([](sim::Machine& m) { m.elevated = false; });
    auto e = engine();
    nvml([](sim::Nvml& n) { n.calls.clear(); });
    auto s = set_gpu_hardware_profile(*e, GpuBoostProfile::safe, settings, file);
    EXPECT_EQ(s.last_error, "Für GPU Power-Limit & VRAM-Takt-Boost bitte als Administrator starten.");
    EXPECT_EQ(s.active_profile, GpuBoostProfile::off);
    EXPECT_TRUE(device().calls.empty());
    EXPECT_FALSE(fs::exists(marker_file()));
    EXPECT_EQ(settings.settings.boost_config.gpu_boost_profile, GpuBoostProfile::off);
    EXPECT_FALSE(fs::exists(file));

    machine([](sim::Machine& m) { m.elevated = true; });
    s = set_gpu_hardware_profile(*e, GpuBoostProfile::turbo, settings, file);
    EXPECT_EQ(s.active_profile, GpuBoostProfile::turbo);
    // Read back from the file, so it shows that an accepted level is saved to disk and not just
    // kept in the settings object.
    EXPECT_EQ(shell::load_settings(file).boost_config.gpu_boost_profile, GpuBoostProfile::turbo);

    // Without NVML: "safe" is refused, "off" is what the user asked and is kept.
    nvml([](sim::Nvml& n) { n.installed = false; });
    auto none = engine();
    s = set_gpu_hardware_profile(*none, GpuBoostProfile::safe, settings, file);
    EXPECT_EQ(s.last_error, "Hardware-Takt/Power-Boost erfordert eine NVIDIA-GPU mit installiertem Treiber.");
    EXPECT_EQ(s.gpu_name, "Nicht-NVIDIA GPU");
    // Still the turbo stored by the successful request above; the refused "safe" did not replace
    // it.
    EXPECT_EQ(settings.settings.boost_config.gpu_boost_profile, GpuBoostProfile::turbo);
    set_gpu_hardware_profile(*none, GpuBoostProfile::off, settings, file);
    EXPECT_EQ(shell::load_settings(file).boost_config.gpu_boost_profile, GpuBoostProfile::off);
}

TEST_F(GpuBoostSim, ClockOffsetTakesEitherPStateBeforeTheFallBack) {
    // P-state 0 refuses, but one that accepts is enough for success, so the older setter must not
    // be called. With 0 and 2 both refusing, the older setter is the last resort.
    nvml([](sim::Nvml& n) { n.refused_offset_pstates = {0}; });
    auto lib = nvml_load();
    EXPECT_TRUE(set_clock_offset(*lib, platform::kNvmlClockGraphics, 50));
    EXPECT_FALSE(contains(device().calls, "nvmlDeviceSetGpcClkVfOffset"));
    nvml([](sim::Nvml& n) { n.refused_offset_pstates = {0, 2}; });
    EXPECT_TRUE(set_clock_offset(*lib, platform::kNvmlClockMemory, 50));
    EXPECT_TRUE(contains(device().calls, "nvmlDeviceSetMemClkVfOffset +50"));
    // Both P-states are still refused, and for clock 1 the attempt has to end in false.
    EXPECT_FALSE(set_clock_offset(*lib, 1, 50));
}

TEST(GpuBoostMarker, ReadingRules) {
    // Keys may come in any order, unknown ones are ignored, and missing offsets become 0.
    const auto m = read_gpu_boost_marker(R"({"original_power_limit_mw": 5, "x": 1, "active": true})");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (GpuBoostRollbackMarker{true, 5, 0, 0}));
    // A plain array is accepted as well, read by position: active, limit, core offset, memory
    // offset.
    EXPECT_EQ(*read_gpu_boost_marker("[false, 7, -3, 4]"), (GpuBoostRollbackMarker{false, 7, -3, 4}));
    // In order: no power limit, a repeated key, a number in place of a boolean, a negative limit,
    // an offset above the 32-bit maximum of 2147483647, an array that is too short, and text that
    // is not JSON. Each is refused whole; no part of it is used.
    for (const char* bad :
         {R"({"active": true})", R"({"active": true, "active": true, "original_power_limit_mw": 1})",
          R"({"active": 1, "original_power_limit_mw": 1})",
          R"({"active": true, "original_power_limit_mw": -1})",
          R"({"active": true, "original_power_limit_mw": 1, "original_core_offset_mhz": 3000000000})",
          "[true]", "nonsense"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_gpu_boost_marker(bad));
    }
}

// The watchdog's restore after a crash.
TEST_F(GpuBoostSim, CrashRestore) {
    // The restore takes the folder alone and no engine, since the program that made the marker is
    // gone. A saved limit of 0 cannot be written as it is and stands for the device default, here
    // 210 W.
    write_marker(
        R"({"active": true, "original_power_limit_mw": 0, "original_core_offset_mhz": 25, "original_mem_offset_mhz": 40})");
    nvml([](sim::Nvml& n) {
        n.power_limit_mw = 250'000;
        n.power_default_limit_mw = 210'000;
        n.graphics_offset_mhz = 150;
    });
    auto r = restore_gpu_boost_from_marker(state_folder());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    auto n = device();
    EXPECT_EQ(n.power_limit_mw, 210'000u); // a saved limit of 0 means the default
    EXPECT_EQ(n.graphics_offset_mhz, 25);
    EXPECT_EQ(n.memory_offset_mhz, 40);
    // Unlike the application, which keeps NVML initialised, the restore has to shut it down again
    // when it is done.
    EXPECT_EQ(n.initialised, 0);
    EXPECT_FALSE(fs::exists(marker_file()));
    // There are three results: true when values were put back, false when there was nothing to do,
    // and an error when the attempt failed.
    EXPECT_EQ(*restore_gpu_boost_from_marker(state_folder()), false); // nothing left to do

    // An inactive marker means nothing to do. It is left on disk, and its 1 W limit is not
    // applied.
    write_marker(R"({"active": false, "original_power_limit_mw": 1000})");
    EXPECT_EQ(*restore_gpu_boost_from_marker(state_folder()), false);
    EXPECT_TRUE(fs::exists(marker_file()));

    // Every failure keeps the file for a later attempt.
    const auto marker =
        R"({"active": true, "original_power_limit_mw": 190000, "original_core_offset_mhz": 10})";
    struct Case {
        const char* what;
        std::function<void(sim::Nvml&)> setup;
        const char* error_start;
    };
    for (const auto& c : std::vector<Case>{
             {"NVML absent", [](sim::Nvml& n) { n.installed = false; }, "NVIDIA NVML nicht verfügbar"},
             {"power refused",
              [](sim::Nvml& n) {
                  n.failing = {{"nvmlDeviceSetPowerManagementLimit", 4}};
              },
              "GPU nicht vollständig zurückgesetzt: Power-Limit NVML rc=4"},
             {"offset refused",
              [](sim::Nvml& n) {
                  n.failing = {{"nvmlDeviceSetClockOffsets", 2}};
                  // The older setter has to go too, or the fall-back would take the offset and the
                  // refusal would not show.
                  n.missing_functions = {"nvmlDeviceSetGpcClkVfOffset"};
              },
              "GPU nicht vollständig zurückgesetzt: GPU-Takt-Offset nicht auf +10 MHz zurückgesetzt"}}) {
        SCOPED_TRACE(c.what);
        sim::reset(sim::default_machine());
        // The GPU must differ from the marker's 10 MHz, so that putting the offset back is real
        // work.
        nvml([](sim::Nvml& n) { n.graphics_offset_mhz = 90; });
        nvml(c.setup);
        write_marker(marker);
        r = restore_gpu_boost_from_marker(state_folder());
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        EXPECT_EQ(marker_text(), marker);
        // Shutting the library down applies to the failing paths as well.
        EXPECT_EQ(device().initialised, 0);
    }
    // Unreadable text is an error, not "nothing to do", and the file keeps its name and content.
    write_marker("{broken");
    EXPECT_FALSE(restore_gpu_boost_from_marker(state_folder()));
    EXPECT_EQ(marker_text(), "{broken");
}

TEST_F(GpuBoostSim, CleanShutdownPutsTheGpuBack) {
    auto e = engine();
    apply_gpu_hardware_boost(*e, GpuBoostProfile::turbo);
    StateRegistry states;
    // The registry gets the engine the test boosted with. No "off" is asked for here; the shutdown
    // has to bring the GPU back to 200 W and remove the marker by itself.
    states.manage(e);
    shell::graceful_shutdown(states);
    EXPECT_EQ(device().power_limit_mw, 200'000u);
    EXPECT_EQ(device().graphics_offset_mhz, 0);
    EXPECT_FALSE(fs::exists(marker_file()));
}
