// The GPU hardware boost where the machine has no NVIDIA library (wine): the level
// is refused with its message, no marker is written and a marker left for the
// watchdog stays.
#include <windows.h>

#include "child.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "platform/nvml.hpp"
#include "platform/whole_file.hpp"
#include "platform/win32/util.hpp"
#include "stand_in.hpp"
#include "win32/planted_decoy.hpp"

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

fs::path own_folder() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path();
}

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

// A library named nvml.dll beside the program (where the plain search looks first)
// is never loaded: the decoy notes in the environment that it was, even when the
// loader frees it again for lack of the functions it looks for.
TEST(Win32GpuBoost, NvmlIsNotTakenFromTheProgramFolder) {
    const zz::testing::PlantedDecoy decoy(L"nvml.dll");
    ASSERT_EQ(decoy.error(), "") << "the decoy library is built beside the tests";
    ASSERT_TRUE(decoy.plain_search_finds_it());
    ASSERT_EQ(GetModuleHandleW(L"nvml.dll"), nullptr);

    EXPECT_EQ(platform::nvml_open_library(), nullptr);
    EXPECT_FALSE(decoy.loaded());
    EXPECT_EQ(nvml_load(), nullptr);
    EXPECT_FALSE(decoy.loaded());
    EXPECT_EQ(GetModuleHandleW(L"nvml.dll"), nullptr);
}

// After the start-up's restriction no system or vendor library that the program
// loads by name comes from the program's folder, where a decoy of each lies.
TEST(Win32DllSearch, NoLibraryIsTakenFromTheProgramFolderAfterTheStartUp) {
    struct Planted {
        fs::path p;
        ~Planted() {
            std::error_code e;
            fs::remove(p, e);
        }
    };
    for (const wchar_t* name :
         {L"nvapi64.dll", L"nvml.dll", L"Magnification.dll", L"DirectML.dll", L"xinput1_4.dll", L"mfplat.dll"}) {
        const auto folder = own_folder() / L"zz-dll-search";
        fs::create_directories(folder);
        Planted copy{folder / L"zz-dll-search.exe"};
        Planted planted{folder / name};
        std::error_code ec;
        fs::copy_file(zz::testing::own_path(), copy.p, fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        fs::copy_file(own_folder() / L"zz_decoy.dll", planted.p, fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
        zz::testing::Child child(copy.p, {"--child=load-by-name", platform::win32::narrow(name)});
        ASSERT_TRUE(child.started());
        EXPECT_NE(child.read_line(), "decoy") << platform::win32::narrow(name);
    }
    std::error_code ec;
    fs::remove_all(own_folder() / L"zz-dll-search", ec);
}
