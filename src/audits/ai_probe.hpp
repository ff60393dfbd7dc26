#pragma once
// Where AI work and SSIM comparisons can run without taking GPU time from the game:
// DirectML, a Direct3D 12 device, the NPUs and idle integrated GPU of the hardware
// profile, and how fast the processor compares two 1080p pictures.
#include "core/json.hpp"
#include "platform/graphics_probe.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zz::audits {

struct AiHardwareProbe {
    bool directml_dll_loaded = false;
    bool directml_device_created = false; // a DirectML device was made, nothing less
    bool d3d12_hardware_device_ok = false;
    std::string active_adapter_name;
    bool native_fp16_shader_ops = false;
    std::string highest_shader_model;
    std::string execution_tier;
    std::vector<std::string> npu_devices;
    std::optional<std::string> idle_igpu_name;
    double ssim_throughput_mpix_per_sec = 0;
    double compute_latency_ms = 0;
    std::string status_summary;
};
void to_json(Json& j, const AiHardwareProbe& p);

// What the probe measured besides the hardware profile.
struct AiProbeInputs {
    platform::ComputeProbeRaw compute;
    std::vector<std::string> npu_devices;
    std::optional<std::string> idle_igpu_name;
    double ssim_seconds = 0;
};
// The record for these measurements: names, tier and summary.
AiHardwareProbe ai_probe_from(const AiProbeInputs& in);
// The processor's time for one 1080p SSIM comparison of the two probe pictures.
double time_cpu_ssim_seconds();
// Measures now; never fails.
AiHardwareProbe probe_ai_hardware();

} // namespace zz::audits
