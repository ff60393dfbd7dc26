// The sound studio's Windows side under wine: the render endpoint of wine's ALSA null
// device in the list, the effect values' backup, write and restore in wine's registry,
// and the audio engine boost that ignores a stand-in audiodg.exe.
#include <windows.h>

#include "audio/audio_endpoints.hpp"
#include "audio/audio_engine_tweaks.hpp"
#include "audio/render_fx.hpp"
#include "audio/sound_studio.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "platform/tools.hpp"
#include "platform/win32/util.hpp"
#include "shell/win_utils.hpp"
#include "win32/audio_endpoints.hpp"
#include "win32/child.hpp"
#include "win32/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zz::audio {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;
namespace w32 = platform::win32;

using testing::read_hklm_values;

fs::path wmalfx_path() {
    wchar_t root[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    return fs::path(std::wstring(root, n)) / "System32" / "WMALFXGFXDSP.dll";
}

class Win32SoundStudio : public ::testing::Test {
  protected:
    void SetUp() override {
        endpoints_ = testing::mmdevice_endpoints(eRender);
        // ./x gives wine an ALSA null device as default (HOME/.asoundrc): one render endpoint.
        ASSERT_EQ(endpoints_.size(), 1u) << "is the ALSA null device configured?";
    }
    std::vector<testing::Endpoint> endpoints_;
};

TEST_F(Win32SoundStudio, RenderListIsWhatWindowsEnumerates) {
    const auto devices = list_render_devices();
    ASSERT_EQ(devices.size(), 1u);
    const auto& d = devices.front();
    EXPECT_EQ(d.id, endpoints_.front().guid);
    EXPECT_TRUE(is_endpoint_key_name(d.id));
    EXPECT_EQ(endpoints_.front().description, "Out: default");
    // The name stands only in the description value: name and label are that text.
    EXPECT_EQ(d.name, endpoints_.front().description);
    EXPECT_EQ(d.endpoint_label, endpoints_.front().description);
    EXPECT_TRUE(d.is_default);
    EXPECT_TRUE(d.enhancements_enabled);
    EXPECT_FALSE(d.loudness_eq_enabled || d.eq_apo_hooked || d.using_microsoft_sysfx);
    EXPECT_EQ(d.vendor_apo_label, "Standard Windows Audio");
    EXPECT_EQ(d.release_time, 4u);
    // Wine writes no effect key and no role times for it.
    EXPECT_FALSE(read_hklm_values(fx_properties_key(d.id)));
    const auto endpoint = read_hklm_values(std::string(kRenderKey) + "\\" + d.id);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->at("DeviceState").first, static_cast<DWORD>(REG_DWORD));
    EXPECT_FALSE(endpoint->count("Role:0") || endpoint->count("Role:1") || endpoint->count("Level:0"));
    EXPECT_EQ(SoundStudioEngine(SoundStudioEngine::Options{.store = testing::scratch_dir("studio-status") / "s.json"})
                  .status()
                  .selected_device_id,
              d.id);
}

// Without WMALFXGFXDSP.dll (wine has none) the effect write refuses before anything
// is changed; with a stand-in file the elevated test process, which has no trusted
// state folder, stops at the backup and changes nothing either.
TEST_F(Win32SoundStudio, WriteRefusesWithoutTheDllAndWithoutABackupFolder) {
    const std::string id = endpoints_.front().guid;
    ASSERT_FALSE(fs::exists(wmalfx_path())) << "wine has a WMALFXGFXDSP.dll now";
    auto r = backup_and_write_fx_properties(id, "x", true, 3, true, true, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "WMALFXGFXDSP.dll fehlt in C:\\Windows\\System32.");
    std::ofstream(wmalfx_path(), std::ios::binary) << "MZ stand-in";
    r = backup_and_write_fx_properties(id, "x", true, 3, true, true, false);
    fs::remove(wmalfx_path());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Backup konnte nicht gespeichert werden: "));
    EXPECT_FALSE(read_hklm_values(fx_properties_key(id)));
}

// Backup, write and restore in wine's registry, each in a process that is not
// elevated (its state folder is the user data folder). Wine has no Windows Audio
// service: both end with the restart error while the values stay as written.
TEST_F(Win32SoundStudio, BackupWriteAndRestoreAgainstWinesRegistry) {
    const std::string id = endpoints_.front().guid;
    std::ofstream(wmalfx_path(), std::ios::binary) << "MZ stand-in";
    const auto before = read_hklm_values(fx_properties_key(id));
    ASSERT_FALSE(before);
    std::string written, restored;
    {
        testing::Child step(testing::Child::NotElevated{}, {"--child=sound-fx-step", "write", id});
        ASSERT_TRUE(step.started());
        written = step.read_line();
    }
    const auto fx = read_hklm_values(fx_properties_key(id));
    {
        testing::Child step(testing::Child::NotElevated{}, {"--child=sound-fx-step", "restore", id});
        ASSERT_TRUE(step.started());
        restored = step.read_line();
    }
    fs::remove(wmalfx_path());
    EXPECT_THAT(written, StartsWith("Windows Audio-Dienst Neustart fehlgeschlagen (Admin erforderlich): "));
    EXPECT_THAT(written, HasSubstr("Could not get handle to service."));
    ASSERT_TRUE(fx);
    EXPECT_EQ(fx->size(), 12u);
    EXPECT_EQ(fx->at(kFxStreamEffect), std::pair(static_cast<DWORD>(REG_SZ), fx_reg_sz_bytes(kMsStreamEffect)));
    EXPECT_EQ(fx->at(kFxLoudness), std::pair(static_cast<DWORD>(REG_BINARY), fx_bool_blob(true)));
    EXPECT_EQ(fx->at(kFxReleaseTime), std::pair(static_cast<DWORD>(REG_BINARY), fx_number_blob(3)));
    EXPECT_EQ(fx->at(kFxEnhancementsSwitch).first, static_cast<DWORD>(REG_DWORD));
    EXPECT_THAT(restored, StartsWith("Windows Audio-Dienst Neustart fehlgeschlagen (Admin erforderlich): "));
    // The key was not there before: it is gone again.
    EXPECT_EQ(read_hklm_values(fx_properties_key(id)), before);
}

// Any program may be called audiodg.exe: a copy of this binary under that name in a
// temporary folder is found by the process walk, but is not the audio engine.
TEST(Win32SoundEngine, StandInAudiodgOutsideSystem32IsIgnored) {
    const auto dir = testing::scratch_dir("audiodg");
    const auto copy = dir / "audiodg.exe";
    fs::copy_file(text::path_from_utf8(platform::current_executable_path()), copy);
    testing::Child stand_in(copy, {"--child=sleep"});
    ASSERT_TRUE(stand_in.started());
    auto listed = platform::list_processes();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(std::ranges::any_of(*listed, [&](const platform::ProcessEntry& p) {
        return p.pid == stand_in.pid() && text::iequals_ascii(p.exe_name, "audiodg.exe");
    }));
    EXPECT_FALSE(find_audiodg_pid());
    auto boost = boost_audiodg_priority();
    ASSERT_FALSE(boost);
    EXPECT_EQ(boost.error(), "audiodg.exe startet erst bei aktivem Audio-Stream.");
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_SET_INFORMATION, FALSE, stand_in.pid());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetPriorityClass(h), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    // What a boost would have done to it, read back: the class changes, the
    // throttling call is not there under wine.
    ASSERT_TRUE(SetPriorityClass(h, HIGH_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(h), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
    PROCESS_POWER_THROTTLING_STATE state{PROCESS_POWER_THROTTLING_CURRENT_VERSION, PROCESS_POWER_THROTTLING_EXECUTION_SPEED, 0};
    EXPECT_FALSE(SetProcessInformation(h, ProcessPowerThrottling, &state, sizeof(state)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
    stand_in.terminate();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
} // namespace zz::audio

// Child roles of these tests; -1 when the role is not theirs.
int sound_studio_child(const std::string& role) {
    using namespace zz;
    const auto args = platform::command_line_args();
    if (role == "sound-fx-step" && args.size() > 3) {
        Result<std::string> r;
        if (args[2] == "write") {
            auto w = audio::backup_and_write_fx_properties(args[3], "Out: default", true, 3, true, true, false);
            r = w ? Result<std::string>(std::string("ok")) : Result<std::string>(fail(w.error()));
        } else {
            r = audio::restore_fx_properties(args[3]);
        }
        std::printf("%s\n", r ? r->c_str() : r.error().c_str());
        std::fflush(stdout);
        return r ? 0 : 1;
    }
    return -1;
}
