#include "platform/gpu.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <dxgi1_6.h>

#include <cstring>
#include <mutex>

namespace zz::platform {
using namespace win32;
namespace {

template <class T> class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() {
        if (p_) p_->Release();
        p_ = nullptr;
        return &p_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }

  private:
    T* p_ = nullptr;
};

std::string hresult_text(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

} // namespace

Result<std::vector<DxgiAdapterDesc>> enumerate_dxgi_adapters() {
    // The factory is the costly part of a walk and the live snapshot walks once a
    // second, so one factory is kept while it is current; when adapters come or go
    // (IsCurrent turns false) the next walk makes a new one.
    // It lives as long as the process (no release during exit).
    static std::mutex lock;
    static auto& factory = *new ComPtr<IDXGIFactory6>;
    const std::lock_guard guard(lock);
    if (!factory.get() || !factory->IsCurrent()) {
        const HRESULT hr = CreateDXGIFactory2(0, __uuidof(IDXGIFactory6), factory.out_void());
        if (FAILED(hr) || !factory.get()) {
            factory.out(); // nothing half-made is kept
            return fail("CreateDXGIFactory2 failed with HRESULT " + hresult_text(hr));
        }
    }
    std::vector<DxgiAdapterDesc> out;
    for (UINT index = 0;; ++index) {
        ComPtr<IDXGIAdapter1> adapter1;
        if (FAILED(factory->EnumAdapters1(index, adapter1.out()))) break;
        ComPtr<IDXGIAdapter3> adapter;
        if (FAILED(adapter1->QueryInterface(__uuidof(IDXGIAdapter3), adapter.out_void()))) continue;
        DXGI_ADAPTER_DESC1 desc{};
        if (FAILED(adapter->GetDesc1(&desc))) continue;
        DxgiAdapterDesc d;
        const auto len = wcsnlen(desc.Description, 128);
        d.description = narrow(std::wstring_view(desc.Description, len));
        d.vendor_id = desc.VendorId;
        d.device_id = desc.DeviceId;
        d.luid_high = desc.AdapterLuid.HighPart;
        d.luid_low = desc.AdapterLuid.LowPart;
        d.dedicated_video_memory = desc.DedicatedVideoMemory;
        d.dedicated_system_memory = desc.DedicatedSystemMemory;
        d.shared_system_memory = desc.SharedSystemMemory;
        d.flags = desc.Flags;
        DXGI_QUERY_VIDEO_MEMORY_INFO info{};
        if (SUCCEEDED(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info))) {
            d.local_budget = info.Budget;
            d.local_usage = info.CurrentUsage;
        }
        info = {};
        if (SUCCEEDED(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, &info))) {
            d.non_local_budget = info.Budget;
            d.non_local_usage = info.CurrentUsage;
        }
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

// NVML's C interface, as its public header declares it.
using NvmlDevice = void*;
using FnVoid = unsigned (*)();
using FnHandleByIndex = unsigned (*)(unsigned, NvmlDevice*);
using FnName = unsigned (*)(NvmlDevice, char*, unsigned);
using FnUint = unsigned (*)(NvmlDevice, unsigned*);
using FnUintPair = unsigned (*)(NvmlDevice, unsigned*, unsigned*);
using FnSetUint = unsigned (*)(NvmlDevice, unsigned);
using FnTypedUint = unsigned (*)(NvmlDevice, unsigned, unsigned*);
using FnPstate = unsigned (*)(NvmlDevice, int*);
struct NvmlBar1 {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
using FnBar1 = unsigned (*)(NvmlDevice, NvmlBar1*);
struct NvmlUtilization {
    unsigned gpu;
    unsigned memory;
};
using FnUtilization = unsigned (*)(NvmlDevice, NvmlUtilization*);
using FnClockOffsets = unsigned (*)(NvmlDevice, NvmlClockOffset*);
static_assert(sizeof(NvmlClockOffset) == 24);

class Win32Nvml final : public NvmlLibrary {
  public:
    HMODULE module = nullptr;
    NvmlDevice device = nullptr;
    FnVoid shutdown = nullptr;
    FnName get_name = nullptr;
    FnUint get_power_limit = nullptr;
    FnUint get_default_limit = nullptr;
    FnUintPair get_limit_constraints = nullptr;
    FnSetUint set_power_limit = nullptr;
    FnUint get_power_usage = nullptr;
    FnTypedUint get_temperature = nullptr;
    FnTypedUint get_clock_info = nullptr;
    FnTypedUint get_max_clock_info = nullptr;
    FnBar1 get_bar1 = nullptr;
    FnUtilization get_utilization = nullptr;
    FnPstate get_pstate = nullptr;
    FnClockOffsets get_clock_offsets = nullptr;
    NvmlOptionalFunctions optional;

    const NvmlOptionalFunctions& optional_functions() const override { return optional; }
    std::uint32_t device_get_name(std::array<char, 96>& buffer) override {
        return get_name(device, buffer.data(), static_cast<unsigned>(buffer.size()));
    }
    std::uint32_t device_get_power_usage(std::uint32_t& mw) override {
        return read_uint(get_power_usage, mw);
    }
    std::uint32_t device_get_power_management_limit(std::uint32_t& mw) override {
        return read_uint(get_power_limit, mw);
    }
    std::uint32_t device_get_power_management_default_limit(std::uint32_t& mw) override {
        return read_uint(get_default_limit, mw);
    }
    std::uint32_t device_get_power_management_limit_constraints(std::uint32_t& lo,
                                                                std::uint32_t& hi) override {
        unsigned a = 0, b = 0;
        const unsigned rc = get_limit_constraints(device, &a, &b);
        if (rc == 0) lo = a, hi = b;
        return rc;
    }
    std::uint32_t device_get_temperature(std::uint32_t sensor, std::uint32_t& c) override {
        return read_typed(get_temperature, sensor, c);
    }
    std::uint32_t device_get_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return read_typed(get_clock_info, domain, mhz);
    }
    std::uint32_t device_get_max_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return read_typed(get_max_clock_info, domain, mhz);
    }
    std::uint32_t device_get_performance_state(std::uint32_t& pstate) override {
        int p = 0;
        const unsigned rc = get_pstate(device, &p);
        if (rc == 0) pstate = static_cast<std::uint32_t>(p);
        return rc;
    }
    std::uint32_t device_get_bar1_total(std::uint64_t& bytes) override {
        NvmlBar1 bar{};
        const unsigned rc = get_bar1(device, &bar);
        if (rc == 0) bytes = bar.total;
        return rc;
    }
    std::uint32_t device_get_utilization_rates(std::uint32_t& gpu, std::uint32_t& memory) override {
        NvmlUtilization u{};
        const unsigned rc = get_utilization(device, &u);
        if (rc == 0) gpu = u.gpu, memory = u.memory;
        return rc;
    }
    std::uint32_t device_get_clock_offsets(NvmlClockOffset& offset) override {
        if (!get_clock_offsets) return 13; // NVML_ERROR_FUNCTION_NOT_FOUND
        NvmlClockOffset o = offset;
        const unsigned rc = get_clock_offsets(device, &o);
        if (rc == 0) offset = o;
        return rc;
    }

  private:
    std::uint32_t read_uint(FnUint f, std::uint32_t& out) {
        unsigned v = 0;
        const unsigned rc = f(device, &v);
        if (rc == 0) out = v;
        return rc;
    }
    std::uint32_t read_typed(FnTypedUint f, std::uint32_t type, std::uint32_t& out) {
        unsigned v = 0;
        const unsigned rc = f(device, type, &v);
        if (rc == 0) out = v;
        return rc;
    }
};

template <class F> bool resolve(HMODULE module, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return out != nullptr;
}

} // namespace

std::unique_ptr<NvmlLibrary> nvml_load() {
    HMODULE module = nullptr;
    for (const wchar_t* path : {L"nvml.dll", L"C:\\Windows\\System32\\nvml.dll",
                                L"C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll"}) {
        module = LoadLibraryW(path);
        if (module) break;
    }
    if (!module) return nullptr;
    auto lib = std::make_unique<Win32Nvml>();
    lib->module = module;
    FnVoid init = nullptr;
    FnHandleByIndex handle_by_index = nullptr;
    if (!resolve(module, "nvmlInit_v2", init) || !resolve(module, "nvmlShutdown", lib->shutdown) ||
        !resolve(module, "nvmlDeviceGetHandleByIndex_v2", handle_by_index))
        return nullptr;
    if (init() != 0) return nullptr;
    if (handle_by_index(0, &lib->device) != 0 || !lib->device) {
        lib->shutdown();
        return nullptr;
    }
    const bool required =
        resolve(module, "nvmlDeviceGetName", lib->get_name) &&
        resolve(module, "nvmlDeviceGetPowerManagementLimit", lib->get_power_limit) &&
        resolve(module, "nvmlDeviceGetPowerManagementDefaultLimit", lib->get_default_limit) &&
        resolve(module, "nvmlDeviceGetPowerManagementLimitConstraints", lib->get_limit_constraints) &&
        resolve(module, "nvmlDeviceSetPowerManagementLimit", lib->set_power_limit) &&
        resolve(module, "nvmlDeviceGetPowerUsage", lib->get_power_usage) &&
        resolve(module, "nvmlDeviceGetTemperature", lib->get_temperature) &&
        resolve(module, "nvmlDeviceGetClockInfo", lib->get_clock_info) &&
        resolve(module, "nvmlDeviceGetMaxClockInfo", lib->get_max_clock_info) &&
        resolve(module, "nvmlDeviceGetBAR1MemoryInfo", lib->get_bar1) &&
        resolve(module, "nvmlDeviceGetUtilizationRates", lib->get_utilization) &&
        resolve(module, "nvmlDeviceGetPerformanceState", lib->get_pstate);
    if (!required) return nullptr;
    auto present = [&](const char* name) { return GetProcAddress(module, name) != nullptr; };
    lib->optional.get_clock_offsets = resolve(module, "nvmlDeviceGetClockOffsets", lib->get_clock_offsets);
    lib->optional.set_clock_offsets = present("nvmlDeviceSetClockOffsets");
    lib->optional.set_gpc_clk_vf_offset = present("nvmlDeviceSetGpcClkVfOffset");
    lib->optional.set_mem_clk_vf_offset = present("nvmlDeviceSetMemClkVfOffset");
    lib->optional.reset_gpu_locked_clocks = present("nvmlDeviceResetGpuLockedClocks");
    lib->optional.reset_memory_locked_clocks = present("nvmlDeviceResetMemoryLockedClocks");
    lib->optional.clock_event_reasons = present("nvmlDeviceGetCurrentClocksEventReasons") ||
                                        present("nvmlDeviceGetCurrentClocksThrottleReasons");
    return lib;
}

} // namespace zz::platform
