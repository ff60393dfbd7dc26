/*
 * Checks how raw findings about graphics devices, DirectML, NPUs and a timed CPU run turn into the
 * execution tier and the German status text. Most cases hand made-up inputs to ai_probe_from,
 * which needs no hardware. The fixture at the end runs the full probe against simulated cards,
 * once with the default set and once with only a software adapter and no DirectML.
 */
#include "audits/ai_probe.hpp"

#include "platform/sim/state_probes.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;

namespace {

// Describes a working hardware device. One flag drives all three DirectML fields, so a
// half-working DirectML has to be set up by hand afterwards. An empty shader model stands for one
// that was not reported and is shown as "SM 6.0+".
platform::ComputeProbeRaw device(bool fp16, std::optional<std::uint32_t> sm, bool dml) {
    platform::ComputeProbeRaw c;
    c.directml_loaded = dml;
    c.directml_exports_create = dml;
    c.directml_device_created = dml;
    c.factory_created = true;
    c.device_created = true;
    // The padding is deliberate: the expected adapter names have no spaces around them.
    c.adapter_description = "  NVIDIA GeForce RTX 4070 ";
    c.native_fp16 = fp16;
    c.shader_model = sm;
    return c;
}

} // namespace

TEST(AiProbe, TierAndSummaryFollowWhatWasVerified) {
    struct Case {
        const char* what;
        audits::AiProbeInputs in;
        const char* adapter;
        const char* model;
        const char* tier;
        const char* summary_start;
    };
    // A factory without a device means that no adapter was found; without even a factory the
    // adapter is merely unknown. The two give different names but the same tier.
    platform::ComputeProbeRaw basic_only;
    basic_only.factory_created = true;
    platform::ComputeProbeRaw no_factory;
    auto npu_no_device = device(true, 0x66, false);
    npu_no_device.directml_loaded = true; // loaded, but no DirectML device was made
    // The last input is the time for one 1080p frame in seconds: 1920 x 1080 pixels in 0.02 s are
    // 103.68 MPix/s, shown as 104.
    const Case cases[] = {
        {"basic render driver only", {basic_only, {}, {}, 0.02}, "Kein D3D12-Adapter", "N/A",
         "Tier 4 · Multi-Core CPU AVX2 Fallback", "Multi-Core-SIMD-Fallback aktiv (104 MPix/s)"},
        {"no factory", {no_factory, {}, {}, 0.02}, "Unbekannt", "N/A", "Tier 4 · Multi-Core CPU AVX2 Fallback",
         "Multi-Core-SIMD-Fallback"},
        {"NPU with DirectML", {device(true, 0x66, true), {"Intel AI Boost"}, {}, 0.02}, "NVIDIA GeForce RTX 4070",
         "SM 6.6", "Tier 1 · Dedizierte NPU (Intel AI Boost) via DirectML", "Dedizierte NPU + DirectML verifiziert"},
        {"NPU without a DirectML device", {npu_no_device, {"Intel AI Boost"}, {}, 0.02}, "NVIDIA GeForce RTX 4070",
         "SM 6.6", "Tier 3 · D3D12 Compute (NVIDIA GeForce RTX 4070 · SM 6.6)",
         "NPU erkannt (Intel AI Boost), aber ohne DirectML-Gerät nicht verifiziert. DirectX 12 (SM 6.6) + Native "
         "FP16 + D3D12 Compute verifiziert"},
        {"idle iGPU without FP16", {device(false, 0x65, true), {}, "AMD Radeon(TM) Graphics", 0.02},
         "NVIDIA GeForce RTX 4070", "SM 6.5", "Tier 2 · Dual-GPU iGPU-Offload (AMD Radeon(TM) Graphics) via DirectML",
         "Multi-Core-SIMD-Fallback"},
        {"DirectML FP16", {device(true, std::nullopt, true), {}, {}, 0.02}, "NVIDIA GeForce RTX 4070", "SM 6.0+",
         "Tier 2 · DirectML FP16 Hardware (NVIDIA GeForce RTX 4070 · SM 6.0+)",
         "DirectX 12 (SM 6.0+) + Native FP16 + DirectML.dll aktiv verifiziert — maximale KI- & "
         "SSIM-Compute-Geschwindigkeit (104 MPix/s, 20.0 ms pro 1080p-Frame)."},
    };
    for (const auto& c : cases) {
        const auto p = audits::ai_probe_from(c.in);
        EXPECT_EQ(p.active_adapter_name, c.adapter) << c.what;
        EXPECT_EQ(p.highest_shader_model, c.model) << c.what;
        EXPECT_EQ(p.execution_tier, c.tier) << c.what;
        EXPECT_TRUE(p.status_summary.starts_with(c.summary_start)) << c.what << ": " << p.status_summary;
    }
    const auto npu = audits::ai_probe_from({npu_no_device, {"Intel AI Boost"}, {}, 0.02});
    EXPECT_TRUE(npu.directml_dll_loaded);
    EXPECT_FALSE(npu.directml_device_created);
}

// 0.00001 s would be 0.01 ms and is raised to 0.05 ms. The throughput follows from the raised
// value: 2.0736 MPix in 0.05 ms are 41472 MPix/s.
TEST(AiProbe, LatencyHasAFloor) {
    const auto p = audits::ai_probe_from({{}, {}, {}, 0.00001});
    EXPECT_DOUBLE_EQ(p.compute_latency_ms, 0.05);
    EXPECT_NEAR(p.ssim_throughput_mpix_per_sec, 41472, 1e-6);
    EXPECT_GT(audits::time_cpu_ssim_seconds(), 0.0);
}

class AiProbeSim : public zz::testing::SimMachineTest {};

TEST_F(AiProbeSim, ProbesTheSimulatedCards) {
    const auto p = audits::probe_ai_hardware();
    EXPECT_TRUE(p.directml_device_created);
    EXPECT_EQ(p.active_adapter_name, "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(p.highest_shader_model, "SM 6.6");
    // The second probe has to see this change, so results must not be cached between calls.
    sim::update_probe_state([](sim::ProbeState& s) {
        s.compute.directml_installed = false;
        s.compute.adapters = {{"Microsoft Basic Render Driver", 0x1414, 2, true, false, 0x62}};
    });
    const auto bare = audits::probe_ai_hardware();
    EXPECT_FALSE(bare.directml_dll_loaded);
    // An adapter is listed, but a software renderer does not count as a hardware device.
    EXPECT_FALSE(bare.d3d12_hardware_device_ok);
    EXPECT_EQ(bare.active_adapter_name, "Kein D3D12-Adapter");
    const auto j = Json(bare);
    // First key and key count pin the shape of the JSON that readers of the probe receive.
    EXPECT_EQ(j.begin().key(), "directml_dll_loaded");
    EXPECT_EQ(j.size(), 12u);
}
