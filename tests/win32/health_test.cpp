// The health report's probes through the real calls (wine + Xvfb in CI): the display
// modes and the refresh fix's test run, the memory inventory without a working
// PowerShell, the power status, and DirectML and Direct3D 12 as the system has them.
#include <windows.h>

#include <d3d12.h>

#include "audits/ai_probe.hpp"
#include "audits/health_report.hpp"
#include "audits/hw_inventory.hpp"
#include "audits/refresh_rate.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/display_modes.hpp"
#include "platform/graphics_probe.hpp"
#include "platform/power_supply.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zz;

TEST(Win32Health, DisplayModesAreListedAndTheTestRunAnswers) {
    DEVMODEW current{};
    // Windows requires the structure's size to be set before the call, as it tells which version
    // of DEVMODEW the caller uses.
    current.dmSize = sizeof(current);
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current));
    const auto mode = platform::primary_current_mode();
    ASSERT_TRUE(mode);
    // The size is held against GetSystemMetrics, a second source besides the mode structure that
    // supplies the rate and the colour depth.
    EXPECT_EQ(mode->width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(mode->height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_EQ(mode->frequency, current.dmDisplayFrequency);
    EXPECT_EQ(mode->bits_per_pel, current.dmBitsPerPel);

    std::uint32_t listed = 0;
    bool current_listed = false;
    // The index starts at 0 and the first empty answer ends the loop, so listed is the number of
    // modes afterwards.
    while (auto m = platform::primary_mode_at(listed)) {
        // Only width and height are compared. A mode of the same size with another rate also
        // counts as the current one here.
        current_listed |= m->width == mode->width && m->height == mode->height;
        ++listed;
    }
    EXPECT_GT(listed, 0u);
    EXPECT_TRUE(current_listed);

    const auto info = audits::display_refresh_info();
    EXPECT_TRUE(info.mode_read);
    EXPECT_EQ(info.reported_hz, current.dmDisplayFrequency);
    EXPECT_GE(info.max_hz, info.current_hz);

    // The test run of the same mode: the answer ChangeDisplaySettingsExW gives itself.
    DEVMODEW same = current;
    // dmFields names the members that count, so the size and depth copied from the current mode
    // are ignored. That makes this request the same as the one given to change_primary_mode below.
    // CDS_TEST only asks and switches nothing.
    same.dmFields = DM_DISPLAYFREQUENCY | DM_DISPLAYFLAGS;
    const LONG direct = ChangeDisplaySettingsExW(nullptr, &same, nullptr, CDS_TEST, nullptr);
    const auto tested = platform::change_primary_mode(
        {.frequency = current.dmDisplayFrequency, .display_flags = current.dmDisplayFlags}, platform::ModeChange::test);
    ASSERT_TRUE(tested);
    // No particular answer is demanded, only the same one: a refusal by the display driver must
    // come through as its code and not as a failed call.
    EXPECT_EQ(*tested, direct);
    std::printf("modes: %u, current %ux%u %u bpp at %u Hz, max %u Hz, CDS_TEST: %d\n", listed, mode->width,
                mode->height, mode->bits_per_pel, mode->frequency, info.max_hz, static_cast<int>(direct));

    // A display that reports its hardware default rate is not switched.
    if (info.hardware_default_rate()) {
        const auto fixed = audits::fix_max_monitor_refresh_rate();
        ASSERT_FALSE(fixed);
        EXPECT_NE(fixed.error().find("Standardrate der Hardware"), std::string::npos) << fixed.error();
    }
}

TEST(Win32Health, PowerStatusIsTheSystems) {
    SYSTEM_POWER_STATUS direct{};
    ASSERT_TRUE(GetSystemPowerStatus(&direct));
    const auto status = platform::system_power_status();
    ASSERT_TRUE(status);
    // The raw bytes are compared, so an unknown state, which Windows reports as 255, has to come
    // through unchanged too.
    EXPECT_EQ(status->ac_line_status, direct.ACLineStatus);
    EXPECT_EQ(status->battery_flag, direct.BatteryFlag);
    std::printf("AC line %u, battery flag %u\n", status->ac_line_status, status->battery_flag);
}

TEST(Win32Health, ComputeProbeFindsWhatTheSystemHas) {
    // Only whether the system's copy loads is of interest. It is freed at once, so the probe below
    // has to load the library itself.
    HMODULE dml = LoadLibraryExW(L"DirectML.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const bool dml_there = dml != nullptr;
    if (dml) FreeLibrary(dml);
    // A D3D12 device on the system's default adapter, asked directly.
    bool direct_device = false;
    HMODULE d3d12 = LoadLibraryExW(L"d3d12.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::printf("d3d12.dll: %s\n", d3d12 ? "loads" : "missing");
    if (d3d12) {
        using Create = HRESULT(WINAPI*)(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**);
        // The function is looked up at run time, so the test also starts where d3d12.dll is
        // missing. With a null last argument D3D12CreateDevice only tests whether a device could
        // be made and answers S_FALSE for yes, which SUCCEEDED accepts.
        if (auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(d3d12, "D3D12CreateDevice"))))
            direct_device = SUCCEEDED(create(nullptr, D3D_FEATURE_LEVEL_12_0, __uuidof(ID3D12Device), nullptr));
    }
    const auto raw = platform::probe_compute_hardware();
    EXPECT_EQ(raw.directml_loaded, dml_there);
    // A DirectML device is built on a Direct3D 12 device, so the first without the second would be
    // a contradiction.
    EXPECT_FALSE(raw.directml_device_created && !raw.device_created);
    const auto probe = audits::probe_ai_hardware();
    EXPECT_EQ(probe.directml_dll_loaded, dml_there);
    // The check goes one way: without the library there can be no device, but a library that loads
    // does not promise one.
    if (!dml_there) {
        EXPECT_FALSE(probe.directml_device_created);
        EXPECT_EQ(probe.status_summary.find("DirectML.dll aktiv"), std::string::npos);
    }
    // This is one-way as well. Where the default adapter does give a device, the probe's result is
    // only printed, not judged.
    if (!direct_device) {
        EXPECT_FALSE(probe.d3d12_hardware_device_ok);
        EXPECT_EQ(probe.highest_shader_model, "N/A");
    }
    std::printf("DirectML: %d, D3D12 default adapter: %d, probe device: %d (%s), tier: %s\n", dml_there,
                direct_device, raw.device_created, probe.active_adapter_name.c_str(), probe.execution_tier.c_str());
}

TEST(Win32Health, InventoryWithoutAWorkingPowerShellIsNotChecked) {
    // This keeps an inventory read by an earlier test out of the first read; the call at the end
    // does the same for later tests.
    audits::reset_hw_inventory();
    const auto inv = audits::hw_inventory();
    // With a working listing the memory would count as checked and the expectations below would
    // not apply.
    if (inv) GTEST_SKIP() << "PowerShell listed the memory modules";
    auto gpu = optimizer::GpuHardwareBoostEngine::create();
    auto ram = optimizer::RamBoostEngine::create();
    auto monitor = optimizer::LiveMonitorHandle::create();
    const auto report = audits::build_pc_health_report(*gpu, *ram, *monitor, {});
    std::vector<std::string> unchecked;
    for (const auto& u : report.not_checked)
        unchecked.push_back(u.id);
    // Both entries have to appear by their ids among the unchecked ones, so the report says openly
    // what it could not find out.
    EXPECT_NE(std::ranges::find(unchecked, "ram_channels"), unchecked.end());
    EXPECT_NE(std::ranges::find(unchecked, "usb_irq"), unchecked.end());
    // Unknown memory must not turn into a finding: without an inventory nothing supports the claim
    // of a single channel.
    for (const auto& i : report.issues)
        EXPECT_NE(i.id, "ram_single_channel");
    audits::reset_hw_inventory();
}
