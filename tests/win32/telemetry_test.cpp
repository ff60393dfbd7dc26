// The machine probes against the real system calls: whole records with the system's
// values or their fall-backs, never an error.
#include <windows.h>

#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/gpu.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>

using namespace zz;
using namespace zz::optimizer;

// The portable record walk reads these offsets; they must match the system's layout.
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) == 8);
static_assert(offsetof(PROCESSOR_RELATIONSHIP, GroupCount) == 22);
static_assert(offsetof(PROCESSOR_RELATIONSHIP, GroupMask) == 24);
static_assert(offsetof(CACHE_RELATIONSHIP, CacheSize) == 4);
static_assert(offsetof(CACHE_RELATIONSHIP, GroupMask) == 32);
static_assert(offsetof(GROUP_AFFINITY, Group) == 8 && sizeof(GROUP_AFFINITY) == 16);

TEST(Win32Telemetry, CpuTopologyListsEveryProcessorOnce) {
    const auto p = cpu_profile();
    EXPECT_FALSE(p.brand.empty());
    ASSERT_FALSE(p.cores.empty());
    std::set<std::uint32_t> seen;
    for (auto lp : p.recommended_game_logical_cpus)
        EXPECT_TRUE(seen.insert(lp).second) << lp;
    for (auto lp : p.recommended_bg_logical_cpus)
        EXPECT_TRUE(seen.insert(lp).second) << lp;
    EXPECT_EQ(seen.size(), p.logical_processors);
    EXPECT_EQ(p.logical_processors, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

TEST(Win32Telemetry, HardwareProfileIsWhole) {
    const auto h = get_hardware_profile();
    EXPECT_GT(h.memory.total_ram_bytes, 0u);
    EXPECT_LE(h.memory.used_ram_bytes, h.memory.total_ram_bytes);
    EXPECT_EQ(h.os_arch, "Windows (x86_64)");
    EXPECT_FALSE(h.ai_offload.recommended_provider.empty());
    for (const auto& g : h.gpus) {
        EXPECT_EQ(g.luid_key.size(), 21u) << g.luid_key;
        EXPECT_NE(g.vendor_id, 0x1414u);
    }
    const Json j = h;
    EXPECT_EQ(j.size(), 6u);
    EXPECT_TRUE(j["scanned_at_iso"].get<std::string>().ends_with("+00:00"));
}

TEST(Win32Telemetry, LiveSnapshotIsWholeWithOrWithoutCounters) {
    auto handle = LiveMonitorHandle::create();
    auto optimizer = OptimizerEngine::create(nullptr, nullptr);
    const auto s = get_live_telemetry(*handle, *optimizer);
    EXPECT_GT(s.system_ram_total_bytes, 0u);
    EXPECT_FALSE(s.primary_gpu_name.empty());
    EXPECT_GT(s.fps_metrics.display_refresh_hz, 0);
    EXPECT_FALSE(s.fps_metrics.etw_active);
    if (!handle->has_counters()) {
        EXPECT_TRUE(s.processes.empty());
    }
    for (const auto& r : s.processes)
        EXPECT_FALSE(r.category.empty());
    const Json j = s;
    EXPECT_EQ(j.size(), 20u);
    EXPECT_TRUE(j["processes"].is_array());
}

// The factory is kept between walks; a later walk sees the same adapters.
TEST(Win32Telemetry, AdapterWalksShareOneFactory) {
    const auto first = platform::enumerate_dxgi_adapters();
    const auto second = platform::enumerate_dxgi_adapters();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(first->size(), second->size());
    for (std::size_t i = 0; i < first->size(); ++i) {
        EXPECT_EQ((*first)[i].luid_low, (*second)[i].luid_low);
        EXPECT_EQ((*first)[i].luid_high, (*second)[i].luid_high);
        EXPECT_EQ((*first)[i].description, (*second)[i].description);
    }
}

TEST(Win32Telemetry, ProcessWalkAndLimitedQueryFindTheOwnProcess) {
    const auto own = platform::current_process_id();
    const auto walk = platform::list_processes();
    ASSERT_TRUE(walk) << walk.error();
    bool found = false;
    for (const auto& p : *walk)
        found = found || p.pid == own;
    EXPECT_TRUE(found);
    const auto info = platform::query_process_memory(own);
    ASSERT_TRUE(info);
    EXPECT_GT(info->working_set_bytes.value_or(0), 0u);
    ASSERT_TRUE(info->image_path);
    EXPECT_TRUE(info->image_path->ends_with(".exe"));
}

TEST(Win32Telemetry, GpuStatusAndTimerResolution) {
    const auto s = get_gpu_hardware_boost_status(*GpuHardwareBoostEngine::create());
    if (!s.nvml_available) {
        EXPECT_EQ(s.gpu_name, "Nicht-NVIDIA GPU");
        EXPECT_EQ(s.pstate_label, "N/A");
        EXPECT_EQ(s.status_message, kNoNvmlMessage);
    }
    EXPECT_EQ(Json(s).size(), 28u);
    const auto t = query_timer_resolution();
    EXPECT_GT(t.maximum, 0);
    EXPECT_GE(t.maximum, t.current);
    EXPECT_GE(t.current, t.minimum);
}
