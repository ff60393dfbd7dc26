// The data folders against the real file and security calls (under wine in CI).
#include <windows.h>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/security.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include "win32/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zz;
namespace fs = std::filesystem;

namespace {

using zz::testing::scratch_dir;

// Points LOCALAPPDATA elsewhere for one test.
class LocalAppDataOverride {
  public:
    // The buffer holds 32768 characters, the largest size Windows allows for a variable. The
    // destructor puts the old value back, so later tests in the same process see the real folder
    // again.
    explicit LocalAppDataOverride(const fs::path& dir) {
        wchar_t buf[32768];
        const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
        // GetEnvironmentVariableW returns 0 for an unset variable and the needed size when the
        // buffer is too small, so only a count between those limits describes text in buf. That
        // count leaves out the terminator, which is why it serves as the string's length.
        if (n > 0 && n < 32768) old_ = std::wstring(buf, n);
        SetEnvironmentVariableW(L"LOCALAPPDATA", dir.c_str());
    }
    // A null value deletes the variable, so one that was unset before the test is unset again
    // afterwards.
    ~LocalAppDataOverride() { SetEnvironmentVariableW(L"LOCALAPPDATA", old_ ? old_->c_str() : nullptr); }

  private:
    std::optional<std::wstring> old_;
};

// Tries a junction once and removes the link again, leaving only the target folder behind. If
// creation failed and left nothing, fs::remove just returns false.
bool junctions_work(const fs::path& dir) {
    fs::create_directories(dir / "target");
    const bool ok = static_cast<bool>(platform::create_junction(dir / "link", dir / "target"));
    fs::remove(dir / "link");
    return ok;
}

} // namespace

// Runs without the override, against the account's real folder. Only the probe file is deleted;
// the folder itself stays.
TEST(Win32DataDirs, RealUserDataFolderIsCreatedUnderLocalAppData) {
    shell::DataDirs dirs;
    const auto dir = dirs.user_data_dir();
    EXPECT_TRUE(fs::is_directory(dir)) << text::path_utf8(dir);
    EXPECT_EQ(dir.filename(), "ZizirurIzudur");
    EXPECT_EQ(dir.parent_path(), platform::environment_path("LOCALAPPDATA"));
    EXPECT_TRUE(files::write_file_atomic(dir / "zz-probe.txt", "ok"));
    fs::remove(dir / "zz-probe.txt");
}

TEST(Win32DataDirs, JunctionIsARealReparsePointToTheTarget) {
    const auto dir = scratch_dir("junction");
    fs::create_directories(dir / "target");
    auto made = platform::create_junction(dir / "link", dir / "target");
    if (!made) {
        // Then the migration runs without the junction, which the simulated machine covers.
        EXPECT_FALSE(fs::exists(dir / "link")) << "a failed junction leaves no empty folder";
        GTEST_SKIP() << "no directory junctions here: " << made.error();
    }
    // path_attributes must describe the link itself, since the target is a plain folder without
    // the reparse flag. The check after these follows the link instead.
    auto attrs = platform::path_attributes(dir / "link");
    ASSERT_TRUE(attrs);
    EXPECT_TRUE(attrs->directory);
    EXPECT_TRUE(attrs->reparse_point);
    EXPECT_TRUE(platform::path_exists_following_links(dir / "link"));
    // The temporary stream closes at the end of this statement, so the text is written before it
    // is read through the link.
    std::ofstream(dir / "target" / "seen.txt") << "through";
    EXPECT_EQ(files::read_file(dir / "link" / "seen.txt").value_or(""), "through");
    // The link goes first, so the recursive delete meets only ordinary folders.
    fs::remove(dir / "link");
    fs::remove_all(dir);
}

TEST(Win32DataDirs, LegacyFolderMovesToTheNewName) {
    const auto base = scratch_dir("localappdata");
    fs::create_directories(base / "tindrel-core");
    std::ofstream(base / "tindrel-core" / "settings.json") << "{}";
    // Probed in a separate scratch folder, so base holds nothing but the old folder when the
    // migration looks at it.
    const bool junctions = junctions_work(scratch_dir("junction-probe"));
    {
        LocalAppDataOverride env(base);
        shell::DataDirs dirs;
        EXPECT_EQ(dirs.user_data_dir(), base / "ZizirurIzudur");
    }
    EXPECT_EQ(files::read_file(base / "ZizirurIzudur" / "settings.json").value_or(""), "{}");
    // With a junction the old name still exists and leads to the moved file; without one the old
    // name must be gone.
    auto legacy = platform::path_attributes(base / "tindrel-core");
    if (junctions) {
        ASSERT_TRUE(legacy);
        EXPECT_TRUE(legacy->reparse_point);
        EXPECT_EQ(files::read_file(base / "tindrel-core" / "settings.json").value_or(""), "{}");
    } else {
        EXPECT_FALSE(legacy);
    }
    // The next start takes the new folder at once.
    LocalAppDataOverride env(base);
    // A fresh object holds nothing from the first run, so the answer has to come from what is on
    // disk.
    shell::DataDirs next_start;
    EXPECT_EQ(next_start.user_data_dir(), base / "ZizirurIzudur");
}

// The probe folder first shows whether this system stores the descriptor; that result, kept, then
// decides which outcome is expected of DataDirs.
TEST(Win32DataDirs, SecureFolderUnderProgramDataReadsBackAsAdministratorsAndProtected) {
    const auto program_data = platform::known_folder_path(platform::KnownFolder::program_data);
    ASSERT_TRUE(program_data);
    ASSERT_TRUE(fs::is_directory(*program_data));

    // The creation call itself, on a folder of its own.
    const auto probe = *program_data / ("zz-sddl-probe-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(probe);
    auto made = platform::create_directory_with_sddl(probe, shell::kSecureFolderSddl);
    ASSERT_TRUE(made) << made.error().os_error;
    EXPECT_TRUE(fs::is_directory(probe));
    auto security = platform::read_file_security(probe);
    ASSERT_TRUE(security) << security.error();
    // All three must hold: the Administrators own the folder, the control bits could be read, and
    // the protected bit is among them.
    const bool kept = security->owner_sid == platform::kSidAdministrators && security->control &&
                      (*security->control & platform::kSeDaclProtected);
    // Compared with kept rather than with true, so the trust check must also refuse a folder whose
    // descriptor was lost.
    EXPECT_EQ(shell::is_trusted_secure_dir(probe), kept);
    fs::remove_all(probe);

    ASSERT_TRUE(shell::is_elevated()) << "these tests run elevated (wine always is)";
    shell::DataDirs dirs;
    auto state = dirs.state_dir();
    auto secure = *program_data / "ZizirurIzudurSecure";
    EXPECT_TRUE(fs::is_directory(secure));
    if (kept) {
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, secure / "state");
        EXPECT_TRUE(fs::is_directory(*state));
    } else {
        // Wine keeps neither the owner nor the protection: the folder is made but
        // not trusted, and an elevated process then has no state folder.
        std::cout << "[ note ] the security descriptor did not read back (owner " << security->owner_sid
                  << "); checking the untrusted path\n";
        EXPECT_EQ(state, std::nullopt);
        auto sub = dirs.secure_subdir("voicefx");
        ASSERT_FALSE(sub);
        // The text is matched exactly: for C:\ProgramData it is
        // "C:\ProgramData\ZizirurIzudurSecure konnte nicht abgesichert werden."
        EXPECT_EQ(sub.error(), text::path_utf8(secure) + " konnte nicht abgesichert werden.");
        // Every later start sets the untrusted folder aside and tries again.
        shell::DataDirs next_start;
        EXPECT_EQ(next_start.state_dir(), std::nullopt);
        bool set_aside = false;
        // Only the prefix is compared, so the part after the dash may vary; one matching entry is
        // enough.
        for (const auto& e : fs::directory_iterator(*program_data))
            set_aside |= text::path_utf8(e.path().filename()).starts_with("ZizirurIzudurSecure.untrusted-");
        EXPECT_TRUE(set_aside);
    }
}
