// The texture optimiser on the real file calls (under wine in CI): the system
// folder check in Windows' own spellings, and the demo folder made, optimised and
// restored with every digest checked.
#include <windows.h>

#include "core/text.hpp"
#include "platform/folders.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "textures/demo.hpp"
#include "textures/file_io.hpp"
#include "textures/restore.hpp"
#include "textures/run.hpp"
#include "textures/scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace zz;
using namespace zz::textures;
namespace fs = std::filesystem;

namespace {

// A file that cannot be read yields the word "unreadable", which can equal no hex digest, so a
// missing file shows up as a failed comparison rather than an exception.
std::string sha_of(const fs::path& p) {
    auto bytes = read_whole_file(p);
    return bytes ? texture_sha256_hex(*bytes) : std::string("unreadable");
}

std::wstring short_name(const std::wstring& path) {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetShortPathNameW(path.c_str(), buf, MAX_PATH);
    // On success the call returns the length without the terminator, on failure 0, and for too
    // small a buffer the size it needs. The range check tells these apart; in the last two cases
    // the long path is returned, and the caller then repeats the long spelling.
    return n && n < MAX_PATH ? std::wstring(buf, n) : path;
}

} // namespace

TEST(Win32Textures, SystemFoldersAreRefusedInEverySpelling) {
    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring win(windows);
    for (const std::wstring& spelling :
         {win, win + L"\\System32", std::wstring(L"c:/windows/system32"), L"\\\\?\\" + win,
          win + L"\\.\\Fonts\\..", short_name(win + L"\\System32"), std::wstring(L"C:\\")}) {
        const auto s = check_texture_folder_safety(fs::path(spelling));
        EXPECT_FALSE(s.safe_for_razir_azadura) << s.path;
        EXPECT_EQ(s.blocked_reason, "Windows-Systemverzeichnis ist strikt gesperrt.") << s.path;
    }
    wchar_t programs[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", programs, MAX_PATH), 0u);
    EXPECT_FALSE(check_texture_folder_safety(fs::path(programs)).safe_for_razir_azadura);
    EXPECT_FALSE(check_texture_folder_safety(fs::path(short_name(programs))).safe_for_razir_azadura);

    // The prefixed path has to come back without its prefix. Case is ignored because the two calls
    // need not agree on it.
    const auto real = platform::final_path(fs::path(L"\\\\?\\" + win));
    ASSERT_TRUE(real) << real.error();
    EXPECT_TRUE(text::iequals_ascii(text::path_utf8(*real), text::path_utf8(fs::path(win))))
        << text::path_utf8(*real);
}

TEST(Win32Textures, DemoFolderIsOptimisedAndRestoredByteForByte) {
    const auto made = create_demo_texture_sandbox_impl();
    ASSERT_TRUE(made) << made.error();
    const auto dir = text::path_from_utf8(*made);
    EXPECT_EQ(text::path_utf8(dir.filename()), "demo_textures_sandbox");
    // An ASSERT, since the optimiser must not run on a folder that the check refuses.
    ASSERT_TRUE(check_texture_folder_safety(dir).safe_for_razir_azadura)
        << check_texture_folder_safety(dir).blocked_reason.value_or("");

    // Digests from before the run, keyed by full UTF-8 path. The records are looked up by
    // original_path below, so both spellings must match exactly or at() throws.
    std::map<std::string, std::string> original;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) original[text::path_utf8(e.path())] = sha_of(e.path());
    ASSERT_EQ(original.size(), 4u);

    const auto scan = scan_texture_folder_impl(dir, TexturePreset::Rescue8GB);
    EXPECT_EQ(scan.total_dds_files, 4u);
    EXPECT_EQ(scan.optimizable_files, 4u);

    const auto m = optimize_texture_folder_impl(dir, TexturePreset::Rescue8GB);
    ASSERT_TRUE(m) << m.error();
    EXPECT_GE(m->files_optimized, 3u);
    EXPECT_GT(m->vram_saved_pct, 0.0);
    const auto session = texture_backups_dir() / text::path_from_utf8(m->session_id);
    // Three digests per record: the file in place is the optimised one, the backup copy is the
    // original, and the recorded original digest equals the one taken here before the run.
    for (const auto& r : m->records) {
        SCOPED_TRACE(r.relative_path);
        EXPECT_NE(r.relative_path.find('\\'), std::string::npos) << "a Windows relative path";
        EXPECT_EQ(sha_of(text::path_from_utf8(r.original_path)), r.optimized_sha256);
        EXPECT_EQ(sha_of(session / "files" / text::path_from_utf8(r.backup_rel_path)), r.original_sha256);
        EXPECT_EQ(original.at(r.original_path), r.original_sha256);
    }

    const auto listed = list_texture_backups();
    ASSERT_FALSE(listed.empty());
    // The session just made must come first, even when older backups are listed.
    EXPECT_EQ(listed.front().session_id, m->session_id);

    const auto restored = restore_texture_backup_impl(m->session_id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->errors.empty()) << (restored->errors.empty() ? "" : restored->errors.front());
    EXPECT_EQ(restored->files_restored, m->files_optimized);
    EXPECT_EQ(restored->sha256_verified_count, m->files_optimized);
    // Goes over every file found at the start, not just the records, so a file the run left out
    // must be unchanged too.
    for (const auto& [path, sha] : original)
        EXPECT_EQ(sha_of(text::path_from_utf8(path)), sha) << path;
    // Read again from disk after the restore: the restored flag must have been saved, not just
    // returned.
    const auto manifest = read_backup_manifest(*files::read_file(session / "manifest.json"));
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->restored);

    std::error_code ec;
    fs::remove_all(session, ec);
    fs::remove_all(dir, ec);
}
