#include "optimizer/gpu_hardware_boost.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::optimizer;

class GpuStatusSim : public zz::testing::SimMachineTest {
  protected:
    GpuBoostStatus status() { return get_gpu_hardware_boost_status(*GpuHardwareBoostEngine::create()); }
    void nvml(const std::function<void(sim::Nvml&)>& f) {
        machine([&](sim::Machine& m) { f(m.hardware.nvml); });
    }
};

TEST_F(GpuStatusSim, WithoutNvmlTheRecordIsWholeWithItsFallBacks) {
    nvml([](sim::Nvml& n) { n.installed = false; });
    auto engine = GpuHardwareBoostEngine::create();
    engine->locked([](GpuBoostState& s) { s.active_profile = GpuBoostProfile::safe; });
    const auto s = get_gpu_hardware_boost_status(*engine);
    EXPECT_FALSE(s.nvml_available);
    EXPECT_FALSE(s.can_tune_clocks);
    EXPECT_TRUE(s.is_elevated_admin);
    EXPECT_EQ(s.gpu_name, "Nicht-NVIDIA GPU");
    EXPECT_EQ(s.pstate_label, "N/A");
    EXPECT_EQ(s.active_profile, GpuBoostProfile::off);
    EXPECT_EQ(s.status_message, kNoNvmlMessage);
    const Json j = s;
    EXPECT_EQ(j.size(), 28u);
    EXPECT_EQ(j["active_profile"], "off");
    EXPECT_TRUE(j["last_error"].is_null());
    EXPECT_EQ(j.begin().key(), "nvml_available");
}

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

TEST_F(GpuStatusSim, DeviceFiguresAreConverted) {
    nvml([](sim::Nvml& n) {
        n.name = "NVIDIA GeForce RTX 4090";
        n.power_usage_mw = 123'456;
        n.power_limit_mw = 449'999;
        n.power_default_limit_mw = 450'000;
        n.power_min_limit_mw = 150'500;
        n.power_max_limit_mw = 600'000;
        n.temperature_c = 85;
        n.pstate = 2;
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
        n.graphics_offset_mhz = 100;
        n.missing_functions = {"nvmlDeviceGetClockOffsets", "nvmlDeviceSetClockOffsets"};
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
    machine([](sim::Machine& m) { m.elevated = false; });
    const Json j = get_gpu_hardware_boost_status(*engine);
    EXPECT_EQ(j["active_profile"], "turbo");
    EXPECT_EQ(j["clocks_locked"], true);
    EXPECT_EQ(j["last_error"], "Power-Limit NVML rc=3");
    EXPECT_EQ(j["status_message"], "MAX TURBO AKTIV");
    EXPECT_EQ(j["is_elevated_admin"], false);
}
