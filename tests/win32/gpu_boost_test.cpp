// The GPU hardware boost where the machine has no NVIDIA library (wine): the level
// is refused with its message, no marker is written and a marker left for the
// watchdog stays.
#include <windows.h>

#include "core/files.hpp"
#include "decoy_library.hpp"
#include "optimizer/gpu_hardware_boost.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace zz;
using namespace zz::optimizer;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    explicit TempFolder(const std::string& name)
        : path(fs::temp_directory_path() / (name + "-" + std::to_string(GetCurrentProcessId()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

} // namespace

TEST(Win32GpuBoost, WithoutNvmlTheBoostIsRefusedAndWritesNoMarker) {
    ASSERT_EQ(nvml_load(), nullptr);
    TempFolder state("zz-gpu-state");
    auto engine = std::make_shared<GpuHardwareBoostEngine>(nvml_load(), state.path);
    shell::SettingsState settings;
    settings.settings.boost_config.gpu_boost_profile = GpuBoostProfile::off;
    const auto settings_file = state.path / "settings.json";
    const auto s = set_gpu_hardware_profile(*engine, GpuBoostProfile::turbo, settings, settings_file);
    EXPECT_FALSE(s.nvml_available);
    EXPECT_EQ(s.gpu_name, "Nicht-NVIDIA GPU");
    EXPECT_EQ(s.active_profile, GpuBoostProfile::off);
    EXPECT_EQ(s.last_error, "Hardware-Takt/Power-Boost erfordert eine NVIDIA-GPU mit installiertem Treiber.");
    EXPECT_EQ(s.status_message, kNoNvmlMessage);
    EXPECT_FALSE(fs::exists(state.path / kGpuBoostMarkerFileName));
    EXPECT_FALSE(fs::exists(settings_file)); // the refused level is not stored
    EXPECT_EQ(settings.settings.boost_config.gpu_boost_profile, GpuBoostProfile::off);

    // The watchdog's restore cannot run and keeps the marker for a later attempt.
    const std::string marker = R"({"active": true, "original_power_limit_mw": 200000})";
    ASSERT_TRUE(files::write_file_atomic(state.path / kGpuBoostMarkerFileName, marker));
    const auto restored = restore_gpu_boost_from_marker(state.path);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().starts_with("NVIDIA NVML nicht verfügbar")) << restored.error();
    EXPECT_EQ(*files::read_file(state.path / kGpuBoostMarkerFileName), marker);
}

// A file named nvml.dll beside the program (where the plain search looks first) is
// never loaded, and a failed start leaves no module behind.
TEST(Win32GpuBoost, NvmlIsNotTakenFromTheProgramFolder) {
    zz::testing::DecoyLibrary decoy(L"nvml.dll");
    if (!decoy.problem().empty()) GTEST_SKIP() << decoy.problem();
    ASSERT_EQ(GetModuleHandleW(L"nvml.dll"), nullptr);

    EXPECT_EQ(nvml_load(), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"nvml.dll"), nullptr);
}
