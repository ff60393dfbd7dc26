#pragma once
// One look at what the graphics hardware offers for compute work (DirectML and a
// Direct3D 12 device), and at which adapter drives the primary monitor. Every
// library is loaded from System32 and every function looked up at run time.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zz::platform {

inline constexpr std::uint32_t kMicrosoftBasicRenderVendor = 0x1414;

struct ComputeProbeRaw {
    bool directml_loaded = false;          // DirectML.dll from System32
    bool directml_exports_create = false;  // it exports DMLCreateDevice
    bool factory_created = false;          // CreateDXGIFactory2 for IDXGIFactory6
    bool device_created = false;           // D3D12CreateDevice at feature level 12.0
    std::string adapter_description;       // of that device's adapter, up to the first NUL
    bool native_fp16 = false;              // D3D12_OPTIONS4 Native16BitShaderOpsSupported
    std::optional<std::uint32_t> shader_model; // D3D12_FEATURE_SHADER_MODEL asked for 6.7
    bool directml_device_created = false;  // DMLCreateDevice on that device succeeded
};

// Loads DirectML.dll, makes a DXGI factory, and walks its adapters (skipping the
// Microsoft basic render driver and software adapters) until a Direct3D 12 device at
// feature level 12.0 is made; on it the two features are asked and, when DirectML
// exports its entry, a DirectML device is made. Everything is released again.
ComputeProbeRaw probe_compute_hardware();

struct AdapterLuid {
    std::int32_t high = 0;
    std::uint32_t low = 0;
};
// The adapter of the first output (adapters and outputs in index order, DXGI factory
// version 1) that is attached to the desktop with its top-left corner at 0,0; nothing
// when none is; an error when the factory cannot be made.
Result<std::optional<AdapterLuid>> primary_output_adapter();

} // namespace zz::platform
