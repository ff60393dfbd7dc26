// The two one-click commands against the prefix's real registry. The elevated test
// process has no state folder (no trusted secure folder under wine), so there is no
// place for the Windows settings backup: both commands refuse and nothing changes. A
// child started with the linked token is not elevated: its state folder is the user
// data folder, it runs both with the backup there, and what it changed comes back
// from that backup.
#include <windows.h>

#include "app/one_click.hpp"
#include "child.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/whole_file.hpp"
#include "registry_tree.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

using namespace zz;

namespace {

// Where the commands write: the mouse, keyboard, menu and Game DVR values, the
// flip-model entry, the input queues, the device nodes and the graphics drivers'
// keys, the scheduling and overlay values. Keys without values are left out: a
// restore of a value that was absent leaves its key.
zz::testing::RegValues one_click_registry() {
    zz::testing::RegValues all;
    for (const char* path : {"Control Panel", "System", "Software\\Microsoft\\DirectX",
                             "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR"})
        all.merge(zz::testing::registry_tree(HKEY_CURRENT_USER, path));
    for (const char* path : {"SYSTEM\\CurrentControlSet", "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia",
                             "SOFTWARE\\Microsoft\\Windows\\Dwm"})
        all.merge(zz::testing::registry_tree(HKEY_LOCAL_MACHINE, path));
    std::erase_if(all, [](const auto& entry) { return entry.first.ends_with("|"); });
    return all;
}

std::array<int, 3> mouse_now() {
    std::array<int, 3> v{};
    SystemParametersInfoW(SPI_GETMOUSE, 0, v.data(), 0);
    return v;
}

// TokenElevationType of this process's own token, read directly.
int elevation_type() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return -1;
    TOKEN_ELEVATION_TYPE type{};
    DWORD n = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &n);
    CloseHandle(token);
    return ok ? static_cast<int>(type) : -1;
}

std::string sz(const zz::testing::RegValues& values, const std::string& key) {
    const auto it = values.find(key);
    if (it == values.end()) return "<absent>";
    std::wstring w(reinterpret_cast<const wchar_t*>(it->second.second.data()), it->second.second.size() / 2);
    while (!w.empty() && w.back() == L'\0')
        w.pop_back();
    return platform::win32::narrow(w);
}

// What differs, for the failure message.
std::string changed(const zz::testing::RegValues& before, const zz::testing::RegValues& after) {
    std::string out;
    for (const auto& [k, v] : after)
        if (!before.contains(k) || before.at(k) != v) out += "  " + k + "\n";
    for (const auto& [k, v] : before)
        if (!after.contains(k)) out += "  gone: " + k + "\n";
    return out;
}

} // namespace

TEST(Win32OneClick, ElevatedWithoutStateFolderRefusesAndChangesNothing) {
    ASSERT_TRUE(shell::is_elevated());
    ASSERT_EQ(elevation_type(), TokenElevationTypeFull) << "every wine process";
    ASSERT_FALSE(shell::state_dir()) << "no trusted secure folder under wine";
    const auto backup_file = shell::user_data_dir() / optimizer::kWindowsBackupFileName;
    ASSERT_FALSE(std::filesystem::exists(backup_file));
    const auto before = one_click_registry();
    ASSERT_FALSE(before.empty());
    const auto mouse = mouse_now();

    EXPECT_EQ(shell::fix_all_pc_gaming_basics(false).error(), optimizer::kNoWindowsBackup);
    optimizer::RamBoostEngine ram(std::nullopt);
    EXPECT_EQ(shell::apply_full_esports_pc_perfection(false, ram).error(), optimizer::kNoWindowsBackup);

    const auto after = one_click_registry();
    EXPECT_EQ(after, before) << changed(before, after);
    EXPECT_EQ(mouse_now(), mouse);
    EXPECT_FALSE(std::filesystem::exists(backup_file));
}

// Not elevated: both commands run, the first writes the backup into the user data
// folder; the rights-bound steps refuse, so the summary names the mouse alone.
int one_click_child(const std::string& role) {
    if (role != "one-click-limited") return -1;
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    say(shell::is_elevated() ? "elevated" : "limited");
    say("token " + std::to_string(elevation_type()));
    const auto dir = shell::state_dir();
    say(dir ? text::path_utf8(*dir) : "no state folder");
    const auto basics = shell::fix_all_pc_gaming_basics(false);
    say(basics ? "basics ran" : basics.error());
    optimizer::RamBoostEngine ram(std::nullopt);
    const auto esports = shell::apply_full_esports_pc_perfection(false, ram);
    say(esports ? esports->summary : esports.error());
    const auto restore = optimizer::restore_windows_settings_task();
    say(restore ? "restore ran" : restore.error());
    return 0;
}

TEST(Win32OneClick, NotElevatedChildRunsThemWithTheBackupInTheUserFolder) {
    const auto backup_file = shell::user_data_dir() / optimizer::kWindowsBackupFileName;
    ASSERT_FALSE(std::filesystem::exists(backup_file));
    auto before = one_click_registry();
    const auto mouse = mouse_now();
    {
        zz::testing::Child child(zz::testing::Child::NotElevated{}, {"--child=one-click-limited"});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.read_line(), "limited");
        ASSERT_EQ(child.read_line(), "token " + std::to_string(TokenElevationTypeLimited));
        const auto dir = child.read_line();
        EXPECT_TRUE(text::iequals_ascii(dir, text::path_utf8(shell::user_data_dir())))
            << dir << " vs " << text::path_utf8(shell::user_data_dir());
        EXPECT_EQ(child.read_line(), "basics ran");
        EXPECT_EQ(child.read_line(), "Empfohlene Einstellungen angewendet: Maus");
        EXPECT_EQ(child.read_line(), optimizer::kRestoreNeedsElevation);
    }
    // What the input fixes write, read directly.
    const auto during = one_click_registry();
    EXPECT_EQ(sz(during, "control panel\\keyboard|keyboarddelay"), "0");
    EXPECT_EQ(sz(during, "control panel\\desktop|menushowdelay"), "0");
    EXPECT_NE(during, before);

    // The backup holds the values from before the first change.
    const auto written = files::read_file(backup_file);
    ASSERT_TRUE(written) << "no backup in the user data folder";
    const auto backup = optimizer::parse_windows_backup(*written);
    ASSERT_TRUE(backup) << backup.error();
    const auto delay = std::ranges::find_if(backup->registry, [](const optimizer::RegValue& v) {
        return text::iequals_ascii(v.key, "HKCU\\Control Panel\\Keyboard") && text::iequals_ascii(v.name, "KeyboardDelay");
    });
    ASSERT_NE(delay, backup->registry.end());
    EXPECT_EQ(delay->data.value_or("<absent>"), sz(before, "control panel\\keyboard|keyboarddelay"));

    // Put back from that backup (the elevated process may restore; the child may not),
    // every value reads as before.
    (void)optimizer::restore_windows_backup(*backup);
    auto after = one_click_registry();
    // Wine answers SPI_GETMOUSESPEED with 0 whatever is stored, so the backup holds the
    // reader's 1 and the restore writes that; the speed's round trip is the simulated
    // machine's.
    for (auto* values : {&before, &after})
        values->erase("control panel\\mouse|mousesensitivity");
    EXPECT_EQ(after, before) << changed(before, after);
    EXPECT_EQ(mouse_now(), mouse);
    std::error_code ec;
    std::filesystem::remove(backup_file, ec);
}
