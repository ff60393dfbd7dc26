/*
 * Measures and empties shader cache folders made of real files, with simulated Windows paths
 * mapped to the host disk. The fixture builds paths below the user's local data and profile
 * folders and fills files to a chosen size. The tests compare the counts and the summary with what
 * is left on disk. Clearing takes files lying directly in a cache folder and must not follow links
 * out of it.
 */
#include "audits/shader_cache.hpp"

#include "platform/sim/machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zz;
namespace fs = std::filesystem;

namespace {

class ShaderCacheSim : public zz::testing::SimMachineTest {
  protected:
    fs::path local(std::string_view rest) { return sim::host_path("C:\\Users\\Spieler\\AppData\\Local\\" + std::string(rest)); }
    fs::path profile(std::string_view rest) { return sim::host_path("C:\\Users\\Spieler\\" + std::string(rest)); }
    // Creates missing parent folders first, since opening a stream does not. The stream is closed
    // when the statement ends, so the size is final.
    static void file(const fs::path& p, std::size_t bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    }
};

} // namespace

// Measuring and clearing differ in scope. Measuring goes into sub-folders, so both 100-byte files
// count, and leaves the game folder out. Clearing stays at the top level but includes the game
// folder, where the ending is matched without regard to case and must be the last one, so
// "shader.psocache.bak" stays.
TEST_F(ShaderCacheSim, DeletesTheFilesDirectlyInsideAndCountsThem) {
    const auto dx = local("NVIDIA\\DXCache");
    file(dx / "a.bin", 524288);
    file(dx / "b.bin", 524288);
    file(dx / "c.toc", 524288);
    file(dx / "sub" / "kept.bin", 100);
    file(local("D3DSCache\\app\\cache.idx"), 100); // only a sub-folder: nothing to delete
    const auto cod = profile("Documents\\Call of Duty\\players");
    file(cod / "Shader.PSOCACHE", 10);
    file(cod / "shader.psocache.bak", 10);
    file(cod / "config.cfg", 10);

    const auto bytes = audits::shader_cache_bytes();
    EXPECT_EQ(bytes, 3u * 524288 + 200); // the game folders are not measured

    const auto done = audits::clear_shader_caches_job();
    EXPECT_EQ(done.files_removed, 4u);
    // Three files of 524288 bytes plus the 10-byte game file make 1572874, which the summary
    // rounds to 1.5 MB.
    EXPECT_EQ(done.bytes_freed, 1572874u);
    EXPECT_EQ(done.cleaned_folders, (std::vector<std::string>{"NVIDIA DXCache", audits::kGameShaderLabel}));
    EXPECT_EQ(done.summary, "DirectX & GPU Shader-Cache bereinigt: 4 Dateien (1.5 MB) entfernt (NVIDIA DXCache, "
                            "Call of Duty / Warzone Shaders).");
    EXPECT_TRUE(fs::exists(dx / "sub" / "kept.bin"));
    EXPECT_TRUE(fs::exists(local("D3DSCache\\app\\cache.idx")));
    EXPECT_TRUE(fs::exists(cod / "shader.psocache.bak"));
    EXPECT_TRUE(fs::exists(cod / "config.cfg"));
    EXPECT_FALSE(fs::exists(cod / "Shader.PSOCACHE"));

    // The sub-folders still hold files, yet a second run finds nothing to delete. Folders from
    // which nothing was removed are not named.
    const auto again = audits::clear_shader_caches_job();
    EXPECT_EQ(again.files_removed, 0u);
    EXPECT_EQ(again.mb_freed, 0.0);
    EXPECT_TRUE(again.cleaned_folders.empty());
    EXPECT_EQ(again.summary, "DirectX & GPU Shader-Cache ist bereits sauber (0 alte Dateien).");
}

TEST_F(ShaderCacheSim, JunctionsAreRefusedAndFileLinksLeft) {
    // Elsewhere on the disk, where a junction made by another user points.
    const auto victim = sim::host_path("C:\\Windows\\System32\\important");
    file(victim / "driver.sys", 50);
    fs::create_directories(local("NVIDIA"));
    fs::create_directory_symlink(victim, local("NVIDIA\\DXCache"));
    // A junction as an ancestor of the cache folder.
    fs::create_directories(victim / "AMD" / "DxCache");
    file(victim / "AMD" / "DxCache" / "x.bin", 50);
    fs::create_directories(local(""));
    fs::create_directory_symlink(victim / "AMD", local("AMD"));
    // A file link inside a real cache folder.
    file(local("D3DSCache\\real.bin"), 7);
    fs::create_symlink(victim / "driver.sys", local("D3DSCache\\link.bin"));

    EXPECT_EQ(audits::shader_cache_bytes(), 7u);
    const auto done = audits::clear_shader_caches_job();
    EXPECT_EQ(done.files_removed, 1u);
    EXPECT_EQ(done.bytes_freed, 7u);
    EXPECT_EQ(done.cleaned_folders, (std::vector<std::string>{"DirectX D3DSCache"}));
    EXPECT_TRUE(fs::exists(victim / "driver.sys"));
    EXPECT_TRUE(fs::exists(victim / "AMD" / "DxCache" / "x.bin"));
    EXPECT_TRUE(fs::is_symlink(local("D3DSCache\\link.bin")));
}

TEST_F(ShaderCacheSim, LockedFilesAreNotCountedAndMissingVariablesGiveNoFolder) {
    file(local("Intel\\ShaderCache\\a.bin"), 10);
    // Error 32 is the Windows sharing violation, as for a file held open by another program. A
    // failed delete must not show up in the count, the bytes or the folder names.
    machine([](sim::Machine& m) { m.faults["DeleteFileW"] = {32, -1, 0}; });
    const auto locked = audits::clear_shader_caches_job();
    EXPECT_EQ(locked.files_removed, 0u);
    EXPECT_EQ(locked.bytes_freed, 0u);
    EXPECT_TRUE(locked.cleaned_folders.empty());

    // A relative profile path would resolve against the working directory, so it is treated like a
    // missing variable and gives no folder.
    machine([](sim::Machine& m) {
        m.environment.erase("LOCALAPPDATA");
        m.environment["USERPROFILE"] = "Users\\Spieler"; // relative: never used
    });
    EXPECT_TRUE(audits::driver_shader_cache_folders().empty());
    EXPECT_TRUE(audits::game_shader_cache_folders().empty());
    machine([](sim::Machine& m) { m.environment["USERPROFILE"] = "C:\\Users\\Spieler"; });
    const auto folders = audits::driver_shader_cache_folders();
    // LOCALAPPDATA is still erased, so the one folder left comes from USERPROFILE. This test
    // creates no such folder, which shows that the list names places to look without checking that
    // they exist.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].label, "NVIDIA Per-User DXCache");
}
