// The machine probes against the real system calls. Each figure is held against a
// second source that is not the call it wraps (the environment, the host's /proc
// files through wine's drive Z:, GDI, a window of our own), so a fall-back cannot
// pass for the real value.
#include <windows.h>

#include "child.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/display.hpp"
#include "platform/gpu.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>

using namespace zz;
using namespace zz::optimizer;

namespace {

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A value of a "key : value" file of the Linux host (/proc), which wine shows as
// drive Z:; nothing outside wine.
std::optional<std::string> host_value(const std::string& file, std::string_view key) {
    if (!under_wine()) return std::nullopt;
    std::ifstream in("Z:" + file);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        if (name != key) continue;
        const auto start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::nullopt;
}

// MemTotal of the host in bytes.
std::optional<std::uint64_t> host_memory_total() {
    const auto kib = host_value("/proc/meminfo", "MemTotal");
    if (!kib) return std::nullopt;
    return std::stoull(*kib) * 1024;
}

// Wine counts the host's pages; /proc/meminfo rounds to kibibytes.
constexpr std::uint64_t kMemoryTolerance = 1024 * 1024;

// The adapter GDI puts the primary display on, as a LUID key; D3DKMT comes without a
// header in this tool chain.
std::optional<std::string> primary_display_luid_key() {
    struct OpenFromGdiName {
        WCHAR device_name[32];
        UINT adapter;
        LUID luid;
        UINT source_id;
    };
    struct CloseAdapter {
        UINT adapter;
    };
    HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
    if (!gdi) gdi = LoadLibraryW(L"gdi32.dll");
    const auto open = reinterpret_cast<LONG(APIENTRY*)(OpenFromGdiName*)>(
        reinterpret_cast<void*>(GetProcAddress(gdi, "D3DKMTOpenAdapterFromGdiDisplayName")));
    const auto close = reinterpret_cast<LONG(APIENTRY*)(CloseAdapter*)>(
        reinterpret_cast<void*>(GetProcAddress(gdi, "D3DKMTCloseAdapter")));
    if (!open || !close) return std::nullopt;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i, device.cb = sizeof(device)) {
        if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) continue;
        OpenFromGdiName o{};
        wcsncpy(o.device_name, device.DeviceName, 31);
        if (open(&o) != 0) return std::nullopt;
        CloseAdapter c{o.adapter};
        close(&c);
        return luid_key(o.luid.HighPart, o.luid.LowPart);
    }
    return std::nullopt;
}

} // namespace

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
    wchar_t count[16]{};
    ASSERT_GT(GetEnvironmentVariableW(L"NUMBER_OF_PROCESSORS", count, 16), 0u);
    EXPECT_EQ(p.logical_processors, std::wcstoul(count, nullptr, 10));
    if (!under_wine()) return;
    // Wine takes the brand from the processor, as the Linux kernel does.
    EXPECT_EQ(p.brand, host_value("/proc/cpuinfo", "model name"));
}

TEST(Win32Telemetry, HardwareProfileIsWhole) {
    const auto h = get_hardware_profile();
    EXPECT_GT(h.memory.total_ram_bytes, 0u);
    EXPECT_LE(h.memory.used_ram_bytes, h.memory.total_ram_bytes);
    if (const auto host = host_memory_total()) {
        EXPECT_LE(h.memory.total_ram_bytes, *host + kMemoryTolerance);
        EXPECT_GE(h.memory.total_ram_bytes + kMemoryTolerance, *host);
    }
    // The display's adapter is in the list, under its own name.
    const auto display = primary_display_luid_key();
    ASSERT_TRUE(display);
    bool listed = false;
    for (const auto& g : h.gpus) {
        if (g.luid_key != *display) continue;
        listed = true;
        EXPECT_FALSE(g.name.empty());
        EXPECT_NE(g.vendor_id, 0u);
    }
    EXPECT_TRUE(listed) << *display;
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
    if (const auto host = host_memory_total()) {
        EXPECT_LE(s.system_ram_total_bytes, *host + kMemoryTolerance);
        EXPECT_GE(s.system_ram_total_bytes + kMemoryTolerance, *host);
    }
    // The primary GPU is the one the display is on, under the name the walk gave it.
    EXPECT_EQ(s.primary_gpu_luid, primary_display_luid_key());
    EXPECT_NE(s.primary_gpu_name, "Unbekannte GPU");
    const auto listed = list_gpu_adapters();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(s.primary_gpu_name, listed.front().name);
    EXPECT_GT(s.fps_metrics.display_refresh_hz, 0);
    // The snapshot's 60 Hz is also the fall-back; the composition timing itself must answer.
    const auto rate = platform::dwm_composition_refresh_rate();
    ASSERT_TRUE(rate);
    EXPECT_NE(rate->denominator, 0u);
    EXPECT_DOUBLE_EQ(s.fps_metrics.display_refresh_hz,
                     static_cast<double>(rate->numerator) / rate->denominator);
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
    EXPECT_EQ(Json(s).size(), 32u);
    const auto t = query_timer_resolution();
    EXPECT_GT(t.maximum, 0);
    EXPECT_GE(t.maximum, t.current);
    EXPECT_GE(t.current, t.minimum);
    if (under_wine()) {
        // What wine reports (tests/win32/NOTES.md); the fall-back is 15.625/0.5/15.625.
        EXPECT_DOUBLE_EQ(t.maximum, 15.625);
        EXPECT_DOUBLE_EQ(t.minimum, 1.0);
        EXPECT_DOUBLE_EQ(t.current, 1.0);
    }
}

// A window of another process of ours, in front and over the whole monitor.
TEST(Win32Telemetry, ForegroundWindowOfAnotherProcess) {
    zz::testing::Child child({"--child=foreground-window"});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.read_line(), "shown");
    std::optional<platform::ForegroundWindowInfo> fg;
    for (int i = 0; i < 100; ++i) {
        fg = platform::foreground_window_info();
        if (fg && fg->pid == child.pid()) break;
        Sleep(20);
    }
    ASSERT_TRUE(fg);
    ASSERT_EQ(fg->pid, child.pid());
    auto handle = LiveMonitorHandle::create();
    auto optimizer = OptimizerEngine::create(nullptr, nullptr);
    const auto s = get_live_telemetry(*handle, *optimizer);
    EXPECT_EQ(s.foreground_process_name, "zz_win32_tests.exe");
    EXPECT_TRUE(s.foreground_fullscreen_detected);
    EXPECT_EQ(s.fps_metrics.target_process_name, "zz_win32_tests.exe");
}
