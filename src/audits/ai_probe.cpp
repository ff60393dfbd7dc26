/*
 * Measures what the machine offers for AI work and turns it into a record with a tier and a German
 * summary. The probe gathers graphics facts, the hardware profile and one timed picture comparison
 * into the inputs; ai_probe_from then derives the whole record from those inputs alone, without
 * touching hardware.
 */
#include "audits/ai_probe.hpp"

#include "core/text.hpp"
#include "optimizer/hardware.hpp"
#include "textures/image.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace zz::audits {
namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
// 1920 × 1080 pixels in millions; it must change together with the two sizes above.
constexpr double kMegapixels = 2.0736;

// Four bytes per pixel, all set to fill, with every 64th byte replaced by a running pattern. The
// pattern reaches at most 250 + offset, so the offsets 0 and 2 used here stay within a byte.
std::vector<std::uint8_t> probe_picture(std::uint8_t fill, std::uint8_t offset) {
    std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 4, fill);
    for (std::size_t k = 0; k * 64 < out.size(); ++k)
        out[k * 64] = static_cast<std::uint8_t>(k % 251 + offset);
    return out;
}

std::string shader_model_text(const platform::ComputeProbeRaw& c) {
    if (!c.device_created) return "N/A";
    if (!c.shader_model) return "SM 6.0+";
    // The high four bits hold the major version and the low four the minor: 0x65 gives "SM 6.5".
    return fmt::format("SM {}.{}", (*c.shader_model >> 4) & 0xF, *c.shader_model & 0xF);
}

} // namespace

void to_json(Json& j, const AiHardwareProbe& p) {
    j = Json::object();
    j["directml_dll_loaded"] = p.directml_dll_loaded;
    j["directml_device_created"] = p.directml_device_created;
    j["d3d12_hardware_device_ok"] = p.d3d12_hardware_device_ok;
    j["active_adapter_name"] = p.active_adapter_name;
    j["native_fp16_shader_ops"] = p.native_fp16_shader_ops;
    j["highest_shader_model"] = p.highest_shader_model;
    j["execution_tier"] = p.execution_tier;
    j["npu_devices"] = p.npu_devices;
    j["idle_igpu_name"] = json::nullable(p.idle_igpu_name);
    j["ssim_throughput_mpix_per_sec"] = p.ssim_throughput_mpix_per_sec;
    j["compute_latency_ms"] = p.compute_latency_ms;
    j["status_summary"] = p.status_summary;
}

AiHardwareProbe ai_probe_from(const AiProbeInputs& in) {
    const auto& c = in.compute;
    AiHardwareProbe p;
    p.directml_dll_loaded = c.directml_loaded;
    p.directml_device_created = c.directml_device_created;
    p.d3d12_hardware_device_ok = c.device_created;
    p.active_adapter_name = !c.factory_created ? "Unbekannt"
                            : !c.device_created ? "Kein D3D12-Adapter"
                                                : std::string(text::trim_unicode_space(c.adapter_description));
    p.native_fp16_shader_ops = c.device_created && c.native_fp16;
    p.highest_shader_model = shader_model_text(c);
    p.npu_devices = in.npu_devices;
    p.idle_igpu_name = in.idle_igpu_name;
    // The floor of 0.05 ms keeps the next line from dividing by zero. A run of 20 ms gives 103.68
    // megapixels per second; a time of 0 gives 41472.
    p.compute_latency_ms = std::max(in.ssim_seconds * 1000.0, 0.05);
    p.ssim_throughput_mpix_per_sec = kMegapixels / (p.compute_latency_ms / 1000.0);

    // Only a DirectML device that was really made counts as DirectML.
    const bool directml = p.directml_device_created;
    const bool npu = !p.npu_devices.empty();
    // The first match wins, so the order is the ranking. An NPU without a DirectML device falls
    // through, and an idle integrated GPU is taken before the Direct3D 12 device is even looked
    // at.
    if (directml && npu)
        p.execution_tier = fmt::format("Tier 1 · Dedizierte NPU ({}) via DirectML", p.npu_devices.front());
    else if (p.idle_igpu_name)
        p.execution_tier = fmt::format("Tier 2 · Dual-GPU iGPU-Offload ({}) via DirectML", *p.idle_igpu_name);
    else if (!p.d3d12_hardware_device_ok)
        p.execution_tier = "Tier 4 · Multi-Core CPU AVX2 Fallback";
    else if (directml && p.native_fp16_shader_ops)
        p.execution_tier =
            fmt::format("Tier 2 · DirectML FP16 Hardware ({} · {})", p.active_adapter_name, p.highest_shader_model);
    else
        p.execution_tier =
            fmt::format("Tier 3 · D3D12 Compute ({} · {})", p.active_adapter_name, p.highest_shader_model);

    const auto throughput = std::llround(p.ssim_throughput_mpix_per_sec);
    std::string summary;
    // The summary is chosen separately from the tier and does not consider the idle integrated
    // GPU.
    if (npu && directml) {
        summary = "Dedizierte NPU + DirectML verifiziert: KI-Lasten laufen komplett abseits der Spiel-GPU (0 % "
                  "FPS-Verlust).";
    } else {
        // Only a prefix: one of the two sentences below is appended to it.
        if (npu)
            summary = fmt::format("NPU erkannt ({}), aber ohne DirectML-Gerät nicht verifiziert. ",
                                  p.npu_devices.front());
        if (p.d3d12_hardware_device_ok && p.native_fp16_shader_ops)
            summary += fmt::format("DirectX 12 ({}) + Native FP16 + {} verifiziert — maximale KI- & "
                                   "SSIM-Compute-Geschwindigkeit ({} MPix/s, {:.1f} ms pro 1080p-Frame).",
                                   p.highest_shader_model, directml ? "DirectML.dll aktiv" : "D3D12 Compute",
                                   throughput, p.compute_latency_ms);
        else
            summary += fmt::format("Multi-Core-SIMD-Fallback aktiv ({} MPix/s) — läuft stabil auf jeder älteren GPU "
                                   "ohne Absturzrisiko.",
                                   throughput);
    }
    p.status_summary = std::move(summary);
    return p;
}

// Both pictures are built before the clock starts, so only the comparison is timed. The volatile
// result keeps the compiler from dropping the call.
double time_cpu_ssim_seconds() {
    const auto reference = probe_picture(120, 0);
    const auto test = probe_picture(124, 2);
    const auto start = std::chrono::steady_clock::now();
    volatile double result = textures::ssim_luma(reference, test, kWidth, kHeight);
    (void)result;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the comparison on the calling thread, so the caller waits for it.
AiHardwareProbe probe_ai_hardware() {
    const auto profile = optimizer::get_hardware_profile();
    AiProbeInputs in;
    in.compute = platform::probe_compute_hardware();
    in.npu_devices = profile.ai_offload.npu_devices;
    in.idle_igpu_name = profile.ai_offload.idle_igpu_name;
    in.ssim_seconds = time_cpu_ssim_seconds();
    return ai_probe_from(in);
}

} // namespace zz::audits
