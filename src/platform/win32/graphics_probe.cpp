/*
 * Answers two questions about the graphics hardware: what a compute workload could use, and which
 * adapter drives the primary monitor. The compute probe resolves CreateDXGIFactory2,
 * D3D12CreateDevice and DMLCreateDevice at run time, so a missing library or export shows up as
 * fields left at their defaults. It walks the adapters until one gives a Direct3D 12 device, then
 * asks that device for its features. The monitor lookup calls DXGI directly and tells an error
 * apart from finding nothing.
 */
#include "platform/graphics_probe.hpp"

#include "platform/win32/framegen_d3d.hpp"
#include "platform/win32/util.hpp"

#include <d3d12.h>
#include <dxgi1_6.h>

#include <cwchar>

namespace zz::platform {
namespace {

using fg::Com;

using CreateFactory2Fn = HRESULT(WINAPI*)(UINT, REFIID, void**);
using D3d12CreateDeviceFn = HRESULT(WINAPI*)(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**);
// DMLCreateDevice(ID3D12Device*, DML_CREATE_DEVICE_FLAGS, REFIID, void**).
using DmlCreateDeviceFn = HRESULT(WINAPI*)(ID3D12Device*, UINT, REFIID, void**);

// Searches System32 alone, so a DLL of the same name beside the program or on the path is not
// picked up.
HMODULE system_library(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The graphics runtimes stay loaded once asked for: drivers keep threads in them.
HMODULE runtime(const wchar_t* name) {
    // GetModuleHandleW adds no reference, so the handle returned here must not be passed to
    // FreeLibrary.
    HMODULE module = GetModuleHandleW(name);
    return module ? module : system_library(name);
}

// A null module gives a null function, so callers need to test only the function pointer.
template <class Fn> Fn lookup(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The features of a device just made; a DirectML device on it when asked.
void ask_device(ID3D12Device* device, DmlCreateDeviceFn dml_create, ComputeProbeRaw& out) {
    D3D12_FEATURE_DATA_D3D12_OPTIONS4 options{};
    static_assert(sizeof(options) == 12);
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS4, &options, sizeof(options))))
        out.native_fp16 = options.Native16BitShaderOpsSupported != FALSE;
    // The field works both ways: it goes in as the highest model asked about and comes back
    // lowered to what the device supports. A runtime that does not know the value fails the call,
    // and shader_model keeps its default.
    D3D12_FEATURE_DATA_SHADER_MODEL model{static_cast<D3D_SHADER_MODEL>(0x67)};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof(model))))
        out.shader_model = static_cast<std::uint32_t>(model.HighestShaderModel);
    if (dml_create) {
        // Released on leaving this block, before the caller unloads the library that holds its
        // code.
        Com<IUnknown> dml;
        out.directml_device_created = SUCCEEDED(dml_create(device, 0, __uuidof(IUnknown), dml.put_void())) && dml;
    }
}

} // namespace

ComputeProbeRaw probe_compute_hardware() {
    ComputeProbeRaw out;
    HMODULE directml = system_library(L"DirectML.dll");
    out.directml_loaded = directml != nullptr;
    const auto dml_create = lookup<DmlCreateDeviceFn>(directml, "DMLCreateDevice");
    out.directml_exports_create = dml_create != nullptr;

    const auto create_factory = lookup<CreateFactory2Fn>(runtime(L"dxgi.dll"), "CreateDXGIFactory2");
    Com<IDXGIFactory6> factory;
    if (create_factory && SUCCEEDED(create_factory(0, __uuidof(IDXGIFactory6), factory.put_void())) && factory) {
        out.factory_created = true;
        const auto create_device = lookup<D3d12CreateDeviceFn>(runtime(L"d3d12.dll"), "D3D12CreateDevice");
        for (UINT index = 0; create_device; ++index) {
            Com<IDXGIAdapter1> adapter;
            if (FAILED(factory->EnumAdapters1(index, adapter.put()))) break;
            DXGI_ADAPTER_DESC1 desc{};
            if (FAILED(adapter->GetDesc1(&desc))) continue;
            if (desc.VendorId == kMicrosoftBasicRenderVendor || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) continue;
            Com<ID3D12Device> device;
            if (FAILED(create_device(adapter.get(), D3D_FEATURE_LEVEL_12_0, __uuidof(ID3D12Device),
                                     device.put_void())) ||
                !device)
                continue;
            out.device_created = true;
            out.adapter_description =
                win32::narrow(std::wstring_view(desc.Description, wcsnlen(desc.Description, 128)));
            ask_device(device.get(), dml_create, out);
            // The first adapter that yields a device decides the result; later ones are not looked
            // at.
            break;
        }
    }
    if (directml) FreeLibrary(directml);
    return out;
}

Result<std::optional<AdapterLuid>> primary_output_adapter() {
    Com<IDXGIFactory1> factory;
    const HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.put_void());
    if (FAILED(hr) || !factory) return fail("CreateDXGIFactory1: " + fg::hr_text(hr));
    for (UINT a = 0;; ++a) {
        Com<IDXGIAdapter1> adapter;
        if (FAILED(factory->EnumAdapters1(a, adapter.put()))) break;
        for (UINT o = 0;; ++o) {
            Com<IDXGIOutput> output;
            if (FAILED(adapter->EnumOutputs(o, output.put()))) break;
            DXGI_OUTPUT_DESC desc{};
            if (FAILED(output->GetDesc(&desc))) continue;
            // The primary monitor has its top-left corner at the desktop origin, so one placed to
            // its right, say with left at 1920, is passed over.
            if (!desc.AttachedToDesktop || desc.DesktopCoordinates.left != 0 || desc.DesktopCoordinates.top != 0)
                continue;
            DXGI_ADAPTER_DESC1 adesc{};
            if (FAILED(adapter->GetDesc1(&adesc))) return std::optional<AdapterLuid>{};
            return std::optional<AdapterLuid>{AdapterLuid{adesc.AdapterLuid.HighPart, adesc.AdapterLuid.LowPart}};
        }
    }
    return std::optional<AdapterLuid>{};
}

} // namespace zz::platform
