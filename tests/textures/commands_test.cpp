/*
 * Calls the texture commands by name through the shell's command table, with JSON arguments as the
 * page sends them, on the simulated machine of the folder fixture. A reply holds either a JSON
 * value or an error text, and the tests check both. They cover the folder picker, progress and
 * cancel for a claimed folder, and paths that point outside the machine's root. The command states
 * live in the fixture, so the last test registers a RamBoostEngine there before it uses the
 * preload commands.
 */
#include "core/state_registry.hpp"
#include "core/text.hpp"
#include "optimizer/ram_boost.hpp"
#include "shell/dispatcher.hpp"
#include "textures/jobs.hpp"
#include "textures/scan.hpp"
#include "textures/texture_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zz::textures {
namespace {

class TextureCommands : public zz::testing::TextureFolderTest {
  protected:
    shell::CommandReply call(std::string_view name, Json args = Json::object()) {
        const auto* c = table_.find(name);
        EXPECT_NE(c, nullptr) << name;
        shell::Invocation inv{std::string(name), std::move(args), nullptr};
        return shell::run_command(*c, inv, states_);
    }
    shell::CommandTable table_ = shell::build_command_table();
    StateRegistry states_;
};

TEST_F(TextureCommands, FolderPickerGivesTheChoiceOrNull) {
    // The queue holds two answers and a call takes one: first the path, then nullopt, which reads
    // as a cancel. The third call below finds the queue empty.
    machine([&](sim::Machine& m) { m.dialogs.folder_choices = {"D:\\Spiele\\Wanderer", std::nullopt}; });
    EXPECT_EQ(*call("pick_texture_folder"), Json("D:\\Spiele\\Wanderer")) << "the Windows path";
    EXPECT_EQ(*call("pick_texture_folder"), Json(nullptr));
    EXPECT_EQ(*call("pick_texture_folder"), Json(nullptr)) << "no answer left is a cancel";
    const auto titles = state().dialogs.folder_titles;
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[0], kFolderPickerTitle);
}

TEST_F(TextureCommands, ProgressAndCancelNameTheFolder) {
    const std::string folder = "D:\\Spiele\\Wanderer";
    // Without a claim on the folder, progress answers with `running` false instead of an error,
    // and cancel answers false because there is nothing to stop.
    EXPECT_EQ((*call("get_texture_job_progress", {{"folderPath", folder}}))["running"], false);
    EXPECT_EQ(*call("cancel_texture_job", {{"folderPath", folder}}), Json(false));
    // The claim stays alive to the end of the test, which is why the folder counts as busy below.
    // Its second argument comes back as `is_restore`.
    auto claim = claim_texture_folder(game_, false);
    ASSERT_TRUE(claim);
    (*claim)->progress().total = 4;
    (*claim)->progress().done = 1;
    // Cancelling only raises a flag: the next reply still says running, now with
    // `cancel_requested` true, until the holder gives up the claim.
    EXPECT_EQ(*call("cancel_texture_job", {{"folderPath", folder}}), Json(true));
    const auto p = *call("get_texture_job_progress", {{"folderPath", folder}});
    EXPECT_EQ(json::dump_compact(p),
              R"({"running":true,"is_restore":false,"done":1,"total":4,"cancel_requested":true})");
    EXPECT_EQ(call("optimize_texture_folder", {{"folderPath", folder}, {"preset", "Rescue8GB"}}).error(),
              kFolderBusy);
    EXPECT_NE(call("scan_texture_folder", {{"folderPath", folder}, {"preset", "rescue"}})
                  .error()
                  .find("unknown variant"),
              std::string::npos);
}

// Every path the page hands a file command is a Windows path of the machine: a host
// folder beside the root, the same folder reached with "..", or a device folder maps
// under the root, and nothing outside the root is read or written.
TEST_F(TextureCommands, FileCommandsStayInsideTheMachine) {
    namespace fs = std::filesystem;
    // A sibling whose name starts with the root's own name: for a root `/tmp/m` it is
    // `/tmp/m-beside`, which a plain text prefix check would take for part of the root.
    const auto outside = root().parent_path() / (root().filename().string() + "-beside");
    // A failed ASSERT in the loop returns before the clean-up at the end, so leftovers of such a
    // run go first.
    fs::remove_all(outside);
    zz::testing::write_dds(outside / "rock.dds", {.width = 64, .height = 64, .data_bytes = 64 * 64 * 4});
    {
        std::ofstream pak(outside / "level.pak", std::ios::binary);
        pak << std::string(1 << 20, 'p');
    }
    const auto dds_before = zz::testing::file_bytes(outside / "rock.dds");
    // The time is kept beside the bytes because a rewrite with the same content would show only
    // here.
    const auto dds_time = fs::last_write_time(outside / "rock.dds");
    states_.manage(std::make_shared<optimizer::RamBoostEngine>(std::nullopt));

    const std::string host = text::path_utf8(outside);
    std::string climbing = "D:\\Spiele\\Wanderer";
    for (const auto& part : fs::relative(outside, game_))
        climbing += "\\" + text::path_utf8(part);
    ASSERT_NE(climbing.find(".."), std::string::npos);
    for (const auto& path : {host, climbing, std::string("/dev"), std::string("D:\\..\\..\\dev")}) {
        SCOPED_TRACE(path);
        // The scan succeeds and reports the folder as not allowed, with no entries, while
        // optimising and preloading fail outright.
        const auto scan = call("scan_texture_folder", {{"folderPath", path}, {"preset", "Rescue8GB"}});
        ASSERT_TRUE(scan) << scan.error();
        EXPECT_EQ((*scan)["safety"]["safe_for_razir_azadura"], false);
        EXPECT_EQ((*scan)["entries"].size(), 0u);
        EXPECT_FALSE(call("optimize_texture_folder", {{"folderPath", path}, {"preset", "Rescue8GB"}}));
        EXPECT_FALSE(call("preload_game_to_ram", {{"gameName", "X"}, {"folderPath", path}, {"maxMb", nullptr}}));
        EXPECT_EQ((*call("get_preload_progress"))["bytes_read"], 0);
    }
    EXPECT_EQ(zz::testing::file_bytes(outside / "rock.dds"), dds_before);
    EXPECT_EQ(fs::last_write_time(outside / "rock.dds"), dds_time);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside))
        names.push_back(text::path_utf8(e.path().filename()));
    // A directory iterator gives no fixed order, so the names are sorted before the comparison.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"level.pak", "rock.dds"}));
    fs::remove_all(outside);
}

} // namespace
} // namespace zz::textures
