// The monitors, their gamma ramps and the colour studio's libraries through the real
// calls (wine + Xvfb in CI): one display, no gamma ramps, no NVAPI, no Magnification.
#include <windows.h>

#include "display/color_output.hpp"
#include "display/color_studio.hpp"
#include "display/display_clarity.hpp"
#include "display/gamma_ramps.hpp"
#include "win32/planted_decoy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

using namespace zz;
using namespace zz::display;
namespace fs = std::filesystem;

namespace {

// The primary display as GDI's screen metrics report it.
std::string expected_label() {
    return fmt::format("Display 1 · Primär ({}×{})", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

} // namespace

TEST(Win32Display, TheOneDisplayIsListedWithItsModeAndNoRamp) {
    const auto list = list_monitors();
    ASSERT_EQ(list.size(), 1u);
    const auto& m = list[0];
    EXPECT_EQ(m.device_name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(m.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(m.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_TRUE(m.is_primary);
    EXPECT_EQ(m.friendly_label, expected_label());

    // The device context is there, the ramp is not (what wine does).
    HDC dc = CreateDCW(nullptr, L"\\\\.\\DISPLAY1", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    WORD raw[768]{};
    const bool readable = GetDeviceGammaRamp(dc, raw) != FALSE;
    DeleteDC(dc);
    EXPECT_EQ(m.lut_supported, readable);
    EXPECT_EQ(read_device_gamma_ramp(m.device_name).has_value(), readable);
    if (!readable) {
        EXPECT_FALSE(set_device_gamma_ramp(m.device_name, identity_ramp()));
    }
}

TEST(Win32Display, ClarityWithoutRampsWritesNoStoreAndSaysWhy) {
    if (read_device_gamma_ramp("\\\\.\\DISPLAY1")) GTEST_SKIP() << "this display has a readable ramp";
    std::error_code ec;
    fs::remove(original_gamma_ramps_path(), ec);
    DisplayClarityEngine engine(std::nullopt, nullptr);
    EXPECT_EQ(engine.status().status_message, "Display-Gamma-LUT im aktuellen HDR/Treiber-Modus eingeschränkt.");
    EXPECT_FALSE(fs::exists(original_gamma_ramps_path()));
    shell::DisplayClarityConfig on;
    on.enabled = true;
    const auto s = engine.apply(on);
    EXPECT_TRUE(s.applied_monitors.empty());
    EXPECT_EQ(s.status_message,
              "Hinweis: Windows-HDR/ACM sperrt ggf. Hardware-Gamma-LUTs — bei SDR-Profilen sofort aktiv.");
}

TEST(Win32Display, TheColourStudioRunsWithoutItsLibraries) {
    const bool nvapi = LoadLibraryExW(L"nvapi64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
    const bool mag = LoadLibraryExW(L"Magnification.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
    const bool gamma = read_device_gamma_ramp("\\\\.\\DISPLAY1").has_value();
    ColorProfileEngine engine(nullptr);
    const auto s = engine.status();
    EXPECT_EQ(s.nvapi_vibrance_available, nvapi);
    EXPECT_EQ(s.matrix_5x5_available, mag);
    EXPECT_EQ(s.status_message, color_studio_startup_line(nvapi, mag, gamma));
    if (nvapi || mag || gamma) return;
    EXPECT_EQ(s.status_message, "NVAPI — · 5×5 GPU Matrix — · 16-Bit LUT HDR");

    ColorProfile p;
    p.id = "wine";
    p.name = "Wine";
    p.saturation = 140;
    engine.save_profile(p, false);
    const auto applied = engine.apply_saved_profile("wine");
    ASSERT_TRUE(applied);
    EXPECT_FALSE(applied->status_message.starts_with("LIVE")) << applied->status_message;
    engine.set_auto_switch(true); // leaves the store as it was found apart from the profile
    engine.delete_profile("wine");
}

// A library named nvapi64.dll beside the program (where the plain search looks first)
// is never taken for NVIDIA's: the decoy notes in the environment when it is loaded.
TEST(Win32Display, NvapiIsNotTakenFromTheProgramFolder) {
    if (LoadLibraryExW(L"nvapi64.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) GTEST_SKIP() << "a real NVAPI";
    const zz::testing::PlantedDecoy decoy(L"nvapi64.dll");
    ASSERT_EQ(decoy.error(), "") << "the decoy library is built beside the tests";
    ASSERT_TRUE(decoy.plain_search_finds_it());

    EXPECT_EQ(load_nvapi_display_functions(), nullptr);
    EXPECT_TRUE(read_nv_display_levels().empty());
    EXPECT_FALSE(decoy.loaded());
}
