#pragma once
// Graphics adapters through DXGI.
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zz::platform {

// One adapter as IDXGIAdapter3 describes it (adapters whose interface or description
// cannot be had are left out by the enumeration).
struct DxgiAdapterDesc {
    std::string description; // up to the first NUL of the 128 units
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::int32_t luid_high = 0;
    std::uint32_t luid_low = 0;
    std::uint64_t dedicated_video_memory = 0;
    std::uint64_t dedicated_system_memory = 0;
    std::uint64_t shared_system_memory = 0;
    std::uint32_t flags = 0; // DXGI_ADAPTER_FLAG
    // QueryVideoMemoryInfo of node 0; 0 where the query failed.
    std::uint64_t local_budget = 0;
    std::uint64_t local_usage = 0;
    std::uint64_t non_local_budget = 0;
    std::uint64_t non_local_usage = 0;
};

inline constexpr std::uint32_t kDxgiAdapterFlagSoftware = 2;

// IDXGIFactory6 from CreateDXGIFactory2 (kept while IsCurrent), then EnumAdapters1
// from 0 until the first failure; an error when the factory cannot be created.
Result<std::vector<DxgiAdapterDesc>> enumerate_dxgi_adapters();

} // namespace zz::platform
