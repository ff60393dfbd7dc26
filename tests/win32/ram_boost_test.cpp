// The game preload over real folders and files (under wine in CI).
#include <windows.h>

#include "core/text.hpp"
#include "optimizer/ram_boost.hpp"
#include "platform/bulk_read.hpp"
#include "platform/files.hpp"

#include "win32/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zz;
using namespace zz::optimizer;
namespace fs = std::filesystem;

namespace {

// Builds small game folders on disk and runs the folder listing, the candidate search and the
// preload over them, then asks the audit for this machine's memory figures. Each folder test
// starts from its own scratch folder and removes it at the end.
constexpr std::uint64_t kMiB = 1024 * 1024;

using zz::testing::scratch_dir;

// Creates the parent folders, then writes blocks of 64 KiB with a shorter last one: 3 MiB + 7
// becomes 48 full blocks and 7 bytes. Size 0 gives an empty file.
void write_file(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    const std::string block(64 * 1024, 'z');
    for (std::uint64_t left = size; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

} // namespace

TEST(Win32RamBoost, ListingGivesSizesAndPreloadReadsRealFiles) {
    const auto dir = scratch_dir("preload");
    write_file(dir / "Content" / L"Spielstand-\u00fc.pak", 3 * kMiB + 7);
    write_file(dir / "Binaries" / "game.exe", 5000);
    write_file(dir / "notes.txt", 100);

    auto listed = platform::list_folder(dir / "Content");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].size, 3 * kMiB + 7);
    EXPECT_FALSE((*listed)[0].directory);
    EXPECT_FALSE(platform::list_folder(dir / "missing"));

    RamBoostEngine engine(std::nullopt);
    auto r = preload_game_task(engine, "Echt", text::path_utf8(dir), std::nullopt);
    ASSERT_TRUE(r) << r.error();
    // The .pak and the .exe count; notes.txt is passed over.
    EXPECT_EQ(r->files_cached, 2u);
    // The two files add up to 3 MiB and 5007 bytes, about 3.005 MiB, so the exact comparison
    // relies on the figure being rounded.
    EXPECT_EQ(r->preloaded_mb, 3.0);
    EXPECT_TRUE(engine.has_preloaded());
    fs::remove_all(dir);
}

TEST(Win32RamBoost, LinkBackToTheTopIsNotFollowed) {
    const auto dir = scratch_dir("preload-junction");
    write_file(dir / "Data" / "level.pak", 8192);
    // A junction where the file system makes one, else a directory symbolic link.
    auto made = platform::create_junction(dir / "Data" / "loop", dir);
    // Kept for the skip messages, since the symbolic link is tried only after the junction failed.
    std::string why = made ? "" : made.error();
    if (!made &&
        !CreateSymbolicLinkW((dir / "Data" / "loop").c_str(), dir.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "neither junctions nor directory links here: " << why << "; link error "
                     << GetLastError();
    }
    const auto attrs = platform::path_attributes(dir / "Data" / "loop");
    if (!attrs || !attrs->reparse_point || !attrs->directory) {
        // Wine makes the link but cannot read it back as a folder link.
        RemoveDirectoryW((dir / "Data" / "loop").c_str());
        // The link may have been stored as a folder or as a file, so both removals are tried and
        // one may fail harmlessly.
        DeleteFileW((dir / "Data" / "loop").c_str());
        fs::remove_all(dir);
        GTEST_SKIP() << "the directory link made here does not read back as one (" << why << ")";
    }
    // Following the link would reach the same file again as Data/loop/Data/level.pak, and so on
    // without end; one result shows the search stopped there.
    const auto found = collect_preload_candidates(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, dir / "Data" / "level.pak");
    // Removes the link itself and not the folder it points to, before the recursive delete runs.
    RemoveDirectoryW((dir / "Data" / "loop").c_str());
    fs::remove_all(dir);
}

TEST(Win32RamBoost, AuditAnswersWithTheRealMemoryFigures) {
    // Drops figures cached by earlier tests in this process, so the audit has to read them anew.
    reset_ram_process_caches();
    RamBoostEngine engine(std::nullopt);
    const auto a = ram_hardware_audit(engine);
    EXPECT_GT(a.total_ram_gb, 0.0);
    EXPECT_GE(a.recommended_preload_budget_mb, 256u);
    EXPECT_LE(a.recommended_preload_budget_mb, 4096u);
    EXPECT_LE(a.detected_games.size(), kMaxDetectedGames);
    EXPECT_FALSE(a.ddr_generation.empty());
}
