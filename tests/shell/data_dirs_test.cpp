/*
 * Drives shell::DataDirs on a simulated Windows machine and checks where it puts user data and
 * protected state. The tests arrange real files below the simulation root, plus elevation, access
 * lists and injected faults kept in the machine state, then construct DataDirs and inspect the
 * returned paths and what is left on disk. A fault or access list has to be in place before the
 * construction or call that should meet it. Where a test constructs a second DataDirs, that stands
 * for the next program start and sees what the first one left behind.
 */
#include "shell/data_dirs.hpp"

#include "core/text.hpp"
#include "platform/security.hpp"
#include "platform/sim/state_security.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace zz;
namespace fs = std::filesystem;

namespace {

// Missing parents are created as plain folders without an access list entry. A file written below
// secure() before DataDirs runs therefore also plants a secure folder that is not trusted.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be read yields a marker text, so a comparison fails with a readable message.
std::string read(const fs::path& p) {
    return files::read_file(p).value_or("<missing>");
}

class DataDirsSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // Tests start without administrator rights, so one that needs the secure folder has to
        // call elevated() first.
        machine([](sim::Machine& m) { m.elevated = false; });
    }
    // A new machine for the next case of a table.
    void next_case() {
        for (const auto& e : fs::directory_iterator(root()))
            if (e.path().filename() != "machine.lock") fs::remove_all(e.path());
        // Faults, access lists and elevation live in the machine state and not in the files, so
        // clearing the folder alone would carry them into the next case. The reset also means that
        // elevated(), acl() and fault() must come after next_case().
        sim::reset(sim::default_machine());
        machine([](sim::Machine& m) { m.elevated = false; });
    }
    fs::path local() const { return sim::host_path("C:\\Users\\Spieler\\AppData\\Local"); }
    fs::path legacy() const { return local() / "tindrel-core"; }
    fs::path fresh() const { return local() / "ZizirurIzudur"; }
    fs::path program_data() const { return sim::host_path("C:\\ProgramData"); }
    fs::path secure() const { return program_data() / "ZizirurIzudurSecure"; }
    void elevated() {
        machine([](sim::Machine& m) { m.elevated = true; });
    }
    // Registers a failure under the name of a Windows function or control code. The default code 5
    // is the Windows error for access denied. A second call with the same name replaces the first
    // entry.
    void fault(const std::string& op, std::uint32_t code = 5, int remaining = 1) {
        machine([&](sim::Machine& m) { m.faults[op] = {code, remaining}; });
    }
    // Entries are keyed by the simulated Windows path and not by the host path, so acl_of() has to
    // convert in the same way to find them. Only the record changes, the folder itself is not
    // touched.
    void acl(const fs::path& p, const std::string& owner, bool protected_list) {
        machine([&](sim::Machine& m) {
            m.security.files[sim::windows_path_of(p)] = {owner, protected_list};
        });
    }
    std::optional<sim::FileAcl> acl_of(const fs::path& p) const {
        const auto m = state();
        auto it = m.security.files.find(sim::windows_path_of(p));
        if (it == m.security.files.end()) return std::nullopt;
        return it->second;
    }
    // The trailing dot in the prefix keeps the secure folder itself out of the result. The
    // ProgramData folder must exist, because the iterator throws otherwise.
    std::vector<fs::path> set_aside_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(program_data()))
            if (zz::text::path_utf8(e.path().filename()).starts_with("ZizirurIzudurSecure."))
                out.push_back(e.path());
        return out;
    }
};

TEST_F(DataDirsSim, FreshMachineUsesTheNewFolderAndTheUserFolderForState) {
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.user_data_dir(), fresh());
    EXPECT_TRUE(fs::is_directory(fresh()));
    // symlink_status looks at the entry itself, so a junction with a missing target would be
    // noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(legacy())));
    EXPECT_EQ(dirs.state_dir(), fresh());
    auto sub = dirs.secure_subdir("installer_cache");
    // Without elevation the two calls differ: state_dir() falls back to the user folder, while
    // secure_subdir() refuses and must not leave a secure folder behind.
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error(), "Geschützter Speicher braucht Administratorrechte.");
    EXPECT_FALSE(fs::exists(secure()));
}

TEST_F(DataDirsSim, MissingLocalAppDataFallsBackToTheTemporaryFolder) {
    machine([](sim::Machine& m) { m.environment.erase("LOCALAPPDATA"); });
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.user_data_dir(),
              sim::host_path("C:\\Users\\Spieler\\AppData\\Local\\Temp") / "ZizirurIzudur");
}

TEST_F(DataDirsSim, LegacyFolderIsMovedAndLeftAsJunctionThatTheNextStartSkips) {
    write(legacy() / "settings.json", "old settings");
    shell::DataDirs first;
    EXPECT_EQ(first.user_data_dir(), fresh());
    EXPECT_EQ(read(fresh() / "settings.json"), "old settings");
    ASSERT_TRUE(fs::is_symlink(legacy()));
    EXPECT_EQ(fs::read_symlink(legacy()), fresh());
    // Nothing went through a command interpreter.
    EXPECT_THAT(state().tool_log, ::testing::IsEmpty());

    // Seen through the junction, both folders now exist with the same content. The second start
    // must not take that for two folders to merge.
    shell::DataDirs next_start;
    EXPECT_EQ(next_start.user_data_dir(), fresh());
    EXPECT_TRUE(fs::is_symlink(legacy()));
    EXPECT_EQ(read(fresh() / "settings.json"), "old settings");
}

TEST_F(DataDirsSim, RenameFailureRunsOnTheLegacyFolderUnchanged) {
    write(legacy() / "voice_fx_v1.json", "voice");
    fault("MoveFileExW", 32); // open in another program
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.user_data_dir(), legacy());
    EXPECT_EQ(read(legacy() / "voice_fx_v1.json"), "voice");
    EXPECT_FALSE(fs::is_symlink(legacy()));
    // An empty new folder left here would turn the next start into the case where both folders
    // exist.
    EXPECT_FALSE(fs::exists(fresh()));
    EXPECT_EQ(dirs.state_dir(), legacy());
}

TEST_F(DataDirsSim, JunctionFailureStillUsesTheMovedFolder) {
    write(legacy() / "settings.json", "old");
    // The folder has already been moved when the junction fails, so the new place stays in use and
    // nothing remains at the old name.
    fault("FSCTL_SET_REPARSE_POINT");
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.user_data_dir(), fresh());
    EXPECT_EQ(read(fresh() / "settings.json"), "old");
    EXPECT_FALSE(fs::exists(fs::symlink_status(legacy())));
    shell::DataDirs next_start;
    EXPECT_EQ(next_start.user_data_dir(), fresh());
}

// Only settings.json exists on both sides. The new copy wins and the legacy copy stays where it
// is, so the legacy folder is not empty and cannot become a junction. The voice file and the
// nested clip have no counterpart and move over.
TEST_F(DataDirsSim, BothFoldersMergeWithoutOverwritingAndKeepTheLegacyOnCollision) {
    write(legacy() / "settings.json", "legacy settings");
    write(legacy() / "voice_fx_v1.json", "voice");
    write(legacy() / "soundboard" / "clip.wav", "wav");
    write(fresh() / "settings.json", "new settings");
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.user_data_dir(), fresh());
    EXPECT_EQ(read(fresh() / "voice_fx_v1.json"), "voice");
    EXPECT_EQ(read(fresh() / "soundboard" / "clip.wav"), "wav");
    EXPECT_EQ(read(fresh() / "settings.json"), "new settings");
    EXPECT_EQ(read(legacy() / "settings.json"), "legacy settings");
    EXPECT_FALSE(fs::is_symlink(legacy()));
}

TEST_F(DataDirsSim, BothFoldersWithoutCollisionEmptyTheLegacyIntoAJunction) {
    write(legacy() / "voice_fx_v1.json", "voice");
    write(fresh() / "settings.json", "new settings");
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.user_data_dir(), fresh());
    EXPECT_EQ(read(fresh() / "voice_fx_v1.json"), "voice");
    EXPECT_TRUE(fs::is_symlink(legacy()));
}

TEST_F(DataDirsSim, ElevatedFreshMachineCreatesTheProtectedSecureFolder) {
    elevated();
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.state_dir(), secure() / "state");
    EXPECT_TRUE(fs::is_directory(secure() / "state"));
    // The simulation records the access list the folder was created with. A protected list takes
    // no inherited entries from ProgramData.
    auto created = acl_of(secure());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->owner_sid, platform::kSidAdministrators);
    EXPECT_TRUE(created->dacl_protected);
    EXPECT_TRUE(shell::is_trusted_secure_dir(secure()));
    EXPECT_EQ(dirs.secure_subdir("voicefx"), secure() / "voicefx");
    EXPECT_TRUE(set_aside_folders().empty());
    // The user data folder is unaffected by elevation.
    EXPECT_EQ(dirs.user_data_dir(), fresh());
}

TEST_F(DataDirsSim, AnythingUntrustedAtTheSecureNameIsSetAsideNotDeleted) {
    struct Case {
        const char* what;
        const char* owner; // nullptr: the planting user's own folder
        bool protected_list;
    };
    // The last two rows each get one half right: the proper owner with an open list, then a
    // protected list with a foreign owner. Trust needs both halves.
    const std::vector<Case> cases = {
        {"folder of a normal user", nullptr, false},
        {"administrators, list not protected", platform::kSidAdministrators, false},
        {"protected list, foreign owner", "S-1-5-21-1-2-3-1001", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        next_case();
        elevated();
        write(secure() / "state" / "rollback_journal.json", "planted");
        if (c.owner) acl(secure(), c.owner, c.protected_list);
        shell::DataDirs dirs;
        EXPECT_EQ(dirs.state_dir(), secure() / "state");
        const auto aside = set_aside_folders();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(std::regex_match(zz::text::path_utf8(aside[0].filename()),
                                     std::regex(R"(ZizirurIzudurSecure\.untrusted-\d{14})")));
        // The planted journal travels with the renamed folder, and the new state folder must not
        // contain it.
        EXPECT_EQ(read(aside[0] / "state" / "rollback_journal.json"), "planted");
        EXPECT_FALSE(fs::exists(secure() / "state" / "rollback_journal.json"));
        EXPECT_TRUE(shell::is_trusted_secure_dir(secure()));
    }
}

TEST_F(DataDirsSim, AJunctionOrFileAtTheSecureNameIsSetAside) {
    elevated();
    // A junction to a folder that would pass the owner and list tests by itself.
    const auto elsewhere = program_data() / "Elsewhere";
    fs::create_directories(elsewhere);
    acl(elsewhere, platform::kSidAdministrators, true);
    fs::create_directory_symlink(elsewhere, secure());
    EXPECT_FALSE(shell::is_trusted_secure_dir(secure()));
    // The target passes the owner test on its own, so the refusal above comes from the entry being
    // a link.
    EXPECT_TRUE(shell::owner_and_dacl_trust(elsewhere).owner_trusted);
    shell::DataDirs dirs;
    ASSERT_TRUE(dirs.secure_subdir("state"));
    ASSERT_EQ(set_aside_folders().size(), 1u);
    // The link itself was renamed, not its target, and nothing was created through it.
    EXPECT_TRUE(fs::is_symlink(set_aside_folders()[0]));
    EXPECT_FALSE(fs::exists(elsewhere / "state"));
}

TEST_F(DataDirsSim, TrustedSecureFolderIsUsedAsItIs) {
    elevated();
    write(secure() / "state" / "windows_backup.json", "backup");
    // The system account counts as a trusted owner besides the administrators, as long as the list
    // is protected.
    acl(secure(), platform::kSidLocalSystem, true);
    shell::DataDirs dirs;
    EXPECT_EQ(dirs.state_dir(), secure() / "state");
    EXPECT_EQ(read(secure() / "state" / "windows_backup.json"), "backup");
    EXPECT_TRUE(set_aside_folders().empty());
}

TEST_F(DataDirsSim, SecureFolderThatCannotBeMadeLeavesNoStateFolderForTheWholeProcess) {
    struct Case {
        const char* fault;
        int remaining;
        std::string expected; // a fragment of the error
    };
    // Each row breaks a different system call on the way to the secure folder and names the text
    // that must surface in the error.
    const std::vector<Case> cases = {
        {"SHGetKnownFolderPath", 1, "ProgramData-Ordner nicht ermittelbar."},
        {"ConvertStringSecurityDescriptorToSecurityDescriptorW", 1,
         "Sicherheitsbeschreibung konnte nicht erstellt werden."},
        {"CreateDirectoryW", 1, "ZizirurIzudurSecure: "},
        {"GetNamedSecurityInfoW", -1, "ZizirurIzudurSecure konnte nicht abgesichert werden."},
        {"GetSecurityDescriptorControl", -1, "ZizirurIzudurSecure konnte nicht abgesichert werden."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        next_case();
        elevated();
        fault(c.fault, 5, c.remaining);
        shell::DataDirs dirs;
        // An elevated process gets no state folder at all here. It does not fall back to the user
        // folder as a process without elevation does.
        EXPECT_EQ(dirs.state_dir(), std::nullopt);
        auto first = dirs.secure_subdir("voicefx");
        ASSERT_FALSE(first);
        EXPECT_THAT(first.error(), ::testing::HasSubstr(c.expected));
        // The first outcome holds for the process even once the cause is gone.
        machine([](sim::Machine& m) { m.faults.clear(); });
        auto again = dirs.secure_subdir("voicefx");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), first.error());
        EXPECT_EQ(dirs.user_data_dir(), fresh());
    }
}

TEST_F(DataDirsSim, SetAsideThatFailsBlocksTheSecureFolderAndDeletesNothing) {
    elevated();
    // No access list is recorded for this folder, so it is untrusted and DataDirs has to try to
    // rename it, which the fault prevents.
    write(secure() / "mine.txt", "kept");
    fault("MoveFileExW", 5);
    shell::DataDirs dirs;
    auto sub = dirs.secure_subdir("state");
    ASSERT_FALSE(sub);
    EXPECT_THAT(sub.error(),
                ::testing::StartsWith("Ein fremder Ordner " + zz::text::path_utf8(secure()) +
                                      " blockiert den geschützten Speicher: Zugriff verweigert"));
    EXPECT_EQ(dirs.state_dir(), std::nullopt);
    EXPECT_EQ(read(secure() / "mine.txt"), "kept");
}

TEST_F(DataDirsSim, SubfolderMustBeAPlainFolderWithASingleName) {
    elevated();
    shell::DataDirs dirs;
    // This first call creates the trusted secure folder. Writing the file before it would plant an
    // untrusted folder that gets set aside.
    ASSERT_TRUE(dirs.secure_subdir("installer_cache"));
    write(secure() / "state", "a file where the folder belongs");
    auto state = dirs.secure_subdir("state");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), zz::text::path_utf8(secure() / "state") + " ist kein normaler Ordner.");
    EXPECT_EQ(dirs.state_dir(), std::nullopt);

    fs::create_directory_symlink(local(), secure() / "voicefx");
    EXPECT_FALSE(dirs.secure_subdir("voicefx"));

    // Covers the empty name, the dot names, both separators, a drive-relative path and a name with
    // a stream part.
    for (const char* name : {"", ".", "..", "../escape", "a\\b", "a/b", "C:x", "stream:data"}) {
        SCOPED_TRACE(name);
        auto r = dirs.secure_subdir(name);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error(), ::testing::StartsWith("Ungültiger Ordnername"));
    }
    EXPECT_FALSE(fs::exists(program_data() / "escape"));

    // Set only now, because creating the secure folder itself also goes through CreateDirectoryW.
    fault("CreateDirectoryW", 5);
    auto refused = dirs.secure_subdir("newsub");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::StartsWith("Zugriff verweigert"));
}

} // namespace
