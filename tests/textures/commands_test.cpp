#include "core/state_registry.hpp"
#include "core/text.hpp"
#include "shell/dispatcher.hpp"
#include "textures/jobs.hpp"
#include "textures/scan.hpp"
#include "textures/texture_files.hpp"

#include <gtest/gtest.h>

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
    machine([&](sim::Machine& m) { m.dialogs.folder_choices = {"D:\\Spiele\\Wanderer", std::nullopt}; });
    EXPECT_EQ(*call("pick_texture_folder"), Json(text::path_utf8(game_)));
    EXPECT_EQ(*call("pick_texture_folder"), Json(nullptr));
    EXPECT_EQ(*call("pick_texture_folder"), Json(nullptr)) << "no answer left is a cancel";
    const auto titles = state().dialogs.folder_titles;
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_EQ(titles[0], kFolderPickerTitle);
}

TEST_F(TextureCommands, ProgressAndCancelNameTheFolder) {
    const auto folder = text::path_utf8(game_);
    EXPECT_EQ((*call("get_texture_job_progress", {{"folderPath", folder}}))["running"], false);
    EXPECT_EQ(*call("cancel_texture_job", {{"folderPath", folder}}), Json(false));
    auto claim = claim_texture_folder(game_, false);
    ASSERT_TRUE(claim);
    (*claim)->progress().total = 4;
    (*claim)->progress().done = 1;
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

} // namespace
} // namespace zz::textures
