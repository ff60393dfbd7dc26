// The Windows settings backup against the prefix's real registry. Every wine process
// is elevated and has no trusted secure folder, so there is no state folder: no file
// is written, and the snapshot and the restore are tested as operations. powercfg.exe
// and bcdedit.exe do not exist: their steps must show as unknown or failed.
#include <windows.h>

#include "child.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/mouse.hpp"
#include "platform/registry.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

using namespace zz;
using namespace zz::optimizer;

namespace {

std::map<std::string, RegReading> listed_now() {
    std::map<std::string, RegReading> out;
    for (const auto& e : backed_up_registry_values())
        out[e.key + "|" + e.name] = read_reg_value(e.key, e.name);
    return out;
}

bool same(const std::map<std::string, RegReading>& a, const std::map<std::string, RegReading>& b) {
    for (const auto& [k, v] : a) {
        const auto& w = b.at(k);
        if (v.presence != w.presence || v.kind != w.kind || v.data != w.data) {
            ADD_FAILURE() << k << ": " << v.kind << " " << v.data << " vs " << w.kind << " " << w.data;
            return false;
        }
    }
    return true;
}

} // namespace

TEST(Win32WindowsBackup, ValuesReadAsRegExeShowsThem) {
    const wchar_t* sub = L"Software\\ZizirurIzudurTests\\Backup";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD twenty = 20;
    RegSetValueExW(key, L"Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&twenty), sizeof(twenty));
    const wchar_t text[] = L"Medium";
    RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
    const BYTE bytes[] = {0x00, 0xAB, 0x10};
    RegSetValueExW(key, L"Bytes", 0, REG_BINARY, bytes, sizeof(bytes));
    RegCloseKey(key);

    const std::string path = "HKCU\\Software\\ZizirurIzudurTests\\Backup";
    EXPECT_EQ(reg_query_value(path, "dword"), (std::pair<std::string, std::string>{"REG_DWORD", "0x14"}));
    EXPECT_EQ(reg_query_value(path, "Text"), (std::pair<std::string, std::string>{"REG_SZ", "Medium"}));
    EXPECT_EQ(reg_query_value(path, "Bytes"), (std::pair<std::string, std::string>{"REG_BINARY", "00AB10"}));
    EXPECT_EQ(read_reg_value(path, "Missing").presence, RegPresence::absent);
    EXPECT_EQ(read_reg_value(path + "\\Nowhere", "Dword").presence, RegPresence::absent);

    auto w = platform::reg_create_key(platform::RegRoot::current_user, "Software\\ZizirurIzudurTests\\Backup",
                                      platform::kKeySetValue);
    ASSERT_TRUE(w);
    EXPECT_EQ(platform::reg_write_binary(*w, "Bytes", std::string("\x01\x02", 2)), 0u);
    EXPECT_EQ(reg_query_value(path, "Bytes"), (std::pair<std::string, std::string>{"REG_BINARY", "0102"}));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ZizirurIzudurTests");
}

// Snapshot, the administrator boost and the overlay fix, then the restore: every
// listed value is back as it was; the missing tools are reported, not passed.
TEST(Win32WindowsBackup, RoundTripInTheRealRegistry) {
    ASSERT_TRUE(shell::is_elevated());
    ASSERT_FALSE(windows_backup_path()); // no trusted secure folder under wine
    EXPECT_FALSE(get_restore_status().has_backup);

    const auto before = listed_now();
    const auto snapshot = take_windows_snapshot();
    EXPECT_EQ(snapshot.dynamic_tick_disabled, std::nullopt); // bcdedit.exe is missing: unknown, not "on"
    EXPECT_EQ(snapshot.usb_suspend.first, std::nullopt);

    ASSERT_TRUE(snapshot.mouse_speed);
    ASSERT_TRUE(snapshot.mouse_accel_disabled);
    // Wine answers the speed with 0 and keeps it whatever is set: the snapshot holds
    // the reader's clamped value, and the setter must at least be accepted.
    EXPECT_GE(*snapshot.mouse_speed, 1);
    EXPECT_LE(*snapshot.mouse_speed, 20);
    ASSERT_EQ(platform::set_mouse_speed_raw(3), 0u);
    // Without a place for the backup the tweaks change nothing.
    EXPECT_EQ(apply_admin_max_power_boost_impl().error(), kNoWindowsBackup);
    EXPECT_EQ(toggle_dwm_mpo_fix_impl(true).error(), kNoWindowsBackup);
    EXPECT_EQ(read_reg_value("HKLM\\" + std::string(kMultimediaProfileKey), "SystemResponsiveness").data,
              before.at("HKLM\\" + std::string(kMultimediaProfileKey) + "|SystemResponsiveness").data);
    // What the two tweaks write, written here, for the restore to take back.
    ASSERT_TRUE(reg_set_dword(kMultimediaProfileKey, "SystemResponsiveness", 10));
    ASSERT_TRUE(reg_set_dword(kDwmKey, "OverlayTestMode", 5));
    EXPECT_TRUE(system_boost_audit().mpo_disabled);
    EXPECT_EQ(read_reg_value("HKLM\\" + std::string(kMultimediaProfileKey), "SystemResponsiveness").data,
              "0xa");

    const auto r = restore_windows_backup(snapshot);
    EXPECT_NE(std::ranges::find(r.restored, "Maus und Tastatur"), r.restored.end());
    EXPECT_TRUE(same(before, listed_now()));
    EXPECT_EQ(r.failed, std::vector<std::string>{"USB-Energiesparen"});
    EXPECT_NE(std::ranges::find(r.restored, "Windows-Spieleinstellungen"), r.restored.end());

    // The whole command: elevated, nothing to read the backup from: nothing is written.
    const auto task = restore_windows_settings_task();
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->from_backup);
    EXPECT_TRUE(task->restored.empty());
    EXPECT_TRUE(task->failed.empty());
    // Put the prefix back as it was before this test.
    (void)restore_windows_backup(snapshot);
}

// Not elevated, the state folder is the user data folder: the backup is written there
// and reported, the administrator tweaks and the restore refuse and change nothing.
int windows_backup_child(const std::string& role) {
    if (role != "backup-limited") return -1;
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    say(shell::is_elevated() ? "elevated" : "limited");
    const auto path = windows_backup_path();
    say(path ? text::path_utf8(*path) : "no path");
    ensure_windows_backup();
    const auto status = get_restore_status();
    say(status.has_backup && status.created ? "backup " + *status.created : "no backup");
    const auto before = files::read_file(path ? *path : std::filesystem::path());
    const auto boost = apply_admin_max_power_boost_impl();
    say(boost ? "boost ran" : boost.error());
    const auto mpo = toggle_dwm_mpo_fix_impl(true);
    say(mpo ? "mpo ran" : mpo.error());
    const auto restore = restore_windows_settings_task();
    say(restore ? "restore ran" : restore.error());
    say(files::read_file(path ? *path : std::filesystem::path()) == before ? "file unchanged"
                                                                           : "file changed");
    return 0;
}

TEST(Win32WindowsBackup, NotElevatedBackupInTheUserFolder) {
    zz::testing::Child child(zz::testing::Child::NotElevated{}, {"--child=backup-limited"});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.read_line(), "limited");
    const auto path = child.read_line();
    const auto expected = text::path_utf8(shell::user_data_dir() / kWindowsBackupFileName);
    EXPECT_TRUE(text::iequals_ascii(path, expected)) << path << " vs " << expected;
    EXPECT_TRUE(child.read_line().starts_with("backup ")); // "backup 26.12.2026 20:45"
    EXPECT_EQ(child.read_line(), kAdminBoostNeedsElevation);
    EXPECT_EQ(child.read_line(), kMpoFixNeedsElevation);
    EXPECT_EQ(child.read_line(), kRestoreNeedsElevation);
    EXPECT_EQ(child.read_line(), "file unchanged");
    const auto written = files::read_file(text::path_from_utf8(path));
    ASSERT_TRUE(written);
    const auto backup = parse_windows_backup(*written);
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_GE(backup->registry.size(), 27u);
    std::error_code ec;
    std::filesystem::remove(text::path_from_utf8(path), ec);
}
