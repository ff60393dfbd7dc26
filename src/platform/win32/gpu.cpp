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

} // namespace zz::platform
