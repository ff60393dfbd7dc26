// Paths that are not ASCII through the real file calls (under wine in CI): user
// folders named "Jürgen" or in other scripts, and names that are not valid Unicode.
#include <windows.h>

#include "core/text.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/settings.hpp"
#include "shell/updater.hpp"

#include "win32/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zz;
namespace fs = std::filesystem;

namespace {

using zz::testing::scratch_dir;

// Sets a variable of this process for the object's lifetime and then puts the earlier state back,
// so a test that leaves early on a failed ASSERT does not pass its value on to the next.
class EnvironmentOverride {
  public:
    EnvironmentOverride(const wchar_t* name, const fs::path& value) : name_(name) {
        // The old value has to be read before the next line overwrites it.
        if (auto old = platform::get_environment_variable(text::path_utf8(fs::path(name)))) old_ = *old;
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvironmentOverride() {
        // A null value deletes the variable, which is right when it was not set before. The
        // temporary path lives until the call has returned, so its c_str() stays valid.
        SetEnvironmentVariableW(name_, old_ ? text::path_from_utf8(*old_).c_str() : nullptr);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const wchar_t* name_;
    std::optional<std::string> old_;
};

// One name in both encodings, written as escapes so that the expected values do not depend on how
// the source file is encoded.
struct UserName {
    const char* utf8;
    const wchar_t* wide;
};
// German, Cyrillic, Japanese and one letter beyond the basic plane (a surrogate pair).
constexpr UserName kUsers[] = {
    {"J\xC3\xBCrgen", L"J\u00fcrgen"},
    {"\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9",
     L"\u0414\u043c\u0438\u0442\u0440\u0438\u0439"},
    {"\xE5\xA4\xAA\xE9\x83\x8E", L"\u592a\u90ce"},
    {"Ann\xF0\x9D\x90\x80", L"Ann\U0001D400"},
};

} // namespace

TEST(Win32UnicodePaths, TextAndPathsConvertByCharacterOnBothWays) {
    for (const auto& user : kUsers) {
        const auto path = text::path_from_utf8(std::string("C:\\Users\\") + user.utf8);
        EXPECT_EQ(path.native(), std::wstring(L"C:\\Users\\") + user.wide) << user.utf8;
        EXPECT_EQ(text::path_utf8(path), std::string("C:\\Users\\") + user.utf8);
    }
    // A name Windows allows but Unicode does not: shown with U+FFFD, never thrown over.
    const fs::path lone(std::wstring(L"C:\\a\xD800z"));
    // The unpaired surrogate D800 becomes the three bytes EF BF BD, which are U+FFFD in UTF-8.
    EXPECT_EQ(text::path_utf8(lone), "C:\\a\xEF\xBF\xBDz");
    EXPECT_EQ(platform::build_windows_command_line(lone, {"x"}), "\"C:\\a\xEF\xBF\xBDz\" x");
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would
    // be read as one escape. The byte FF never occurs in UTF-8, so it too turns into U+FFFD.
    EXPECT_EQ(text::path_from_utf8("a\xFF"
                                   "b")
                  .native(),
              L"a\uFFFDb");
}

TEST(Win32UnicodePaths, DataFolderSettingsAndJournalWorkUnderNonAsciiUserFolders) {
    const auto root = scratch_dir("users");
    for (const auto& user : kUsers) {
        SCOPED_TRACE(user.utf8);
        const auto local = root / user.wide / L"AppData" / L"Local";
        fs::create_directories(local);
        // Must stand before the data folder is asked for. Being declared ahead of the watchdog
        // manager, it is also destroyed after it, so the manager's whole life falls under the
        // changed variable.
        EnvironmentOverride override_local(L"LOCALAPPDATA", local);

        shell::DataDirs dirs;
        const auto data = dirs.user_data_dir();
        EXPECT_EQ(data, local / L"ZizirurIzudur");
        EXPECT_TRUE(fs::is_directory(data));

        shell::AppSettings settings;
        settings.language = "en";
        // Puts the name inside the settings as well, so the saved text and not only its path has
        // to survive the round trip.
        settings.display_clarity.target_monitor = std::string("\\\\.\\DISPLAY1 ") + user.utf8;
        const auto settings_file = data / "settings.json";
        ASSERT_TRUE(shell::save_settings(settings, settings_file));
        EXPECT_TRUE(fs::is_regular_file(settings_file));
        EXPECT_EQ(shell::load_settings(settings_file), settings);

        const auto journal_path = optimizer::rollback_journal_path(data);
        ASSERT_TRUE(journal_path);
        auto manager = optimizer::start_watchdog_manager(data, GetCurrentProcessId(), nullptr);
        ASSERT_TRUE(manager);
        // Read straight after the start: the journal must already be on disk when the manager is
        // returned.
        auto bytes = files::read_file(*journal_path);
        ASSERT_TRUE(bytes) << bytes.error();
        auto journal = optimizer::load_rollback_journal(*bytes);
        ASSERT_TRUE(journal) << journal.error();
        EXPECT_EQ(journal->parent_pid, GetCurrentProcessId());
        // The watchdog is told the journal's path in UTF-8, character for character.
        const auto args = optimizer::watchdog_arguments(1, *journal_path);
        EXPECT_EQ(text::path_from_utf8(args.back()), *journal_path);
        // The line above compares after conversion; this one looks for the raw UTF-8 bytes, so an
        // argument with escaped or replaced characters fails.
        EXPECT_NE(args.back().find(user.utf8), std::string::npos);
    }
    fs::remove_all(root);
}

TEST(Win32UnicodePaths, AToolInANonAsciiFolderRunsWithItsArguments) {
    const auto dir = scratch_dir("tool") / L"J\u00fcrgen \u592a\u90ce";
    fs::create_directories(dir);
    const auto copy = dir / L"zz-t\u00f6\u00f6l.exe";
    // The test program serves as the tool: its copy gets a non-ASCII file name in a non-ASCII
    // folder, and in its child role prints the variable it is given.
    fs::copy_file(text::path_from_utf8(platform::current_executable_path()), copy);
    platform::ToolCommand tool{.program = copy, .args = {"--child=print-env", "ZZ_NAME"}};
    tool.env = {{"ZZ_NAME", "J\xC3\xBCrgen"}};
    auto out = platform::run_tool(tool);
    ASSERT_TRUE(out) << out.error();
    // The variable's value and nothing more, so the name passes through the environment block and
    // the output pipe unchanged.
    EXPECT_EQ(out->stdout_text, "J\xC3\xBCrgen");
    // The parent is the scratch folder itself; removing only dir would leave it behind.
    fs::remove_all(dir.parent_path());
}

TEST(Win32UnicodePaths, TheUpdateSweepPassesOverNamesThatAreNotUnicode) {
    const auto temp = scratch_dir("sweep");
    fs::create_directories(temp / L"ZizirurIzudur-Update-0123");
    fs::create_directories(temp / L"ZizirurIzudur-Update-J\u00fcrgen");
    fs::create_directories(temp / L"other");
    // DC00 is the second half of a surrogate pair without its first, so the name has no valid
    // Unicode form.
    const auto lone = temp / std::wstring(L"odd\xDC00name");
    // Not every file system accepts such a name. The result is kept instead of asserted, so the
    // sweep of the ordinary folders is tested either way.
    const bool made_lone = CreateDirectoryW(lone.c_str(), nullptr) != FALSE;
    shell::sweep_update_folders(temp);
    EXPECT_FALSE(fs::exists(temp / L"ZizirurIzudur-Update-0123"));
    EXPECT_FALSE(fs::exists(temp / L"ZizirurIzudur-Update-J\u00fcrgen"));
    EXPECT_TRUE(fs::exists(temp / L"other"));
    if (made_lone) {
        EXPECT_TRUE(fs::exists(lone));
    }
    fs::remove_all(temp);
    // Comes last because GTEST_SKIP leaves the test: by now the other checks have run and the
    // scratch folder is gone.
    if (!made_lone) GTEST_SKIP() << "this file system takes no unpaired surrogate in a name";
}
