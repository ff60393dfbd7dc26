#include "textures/commands.hpp"

#include "core/text.hpp"
#include "platform/dialogs.hpp"
#include "textures/demo.hpp"
#include "textures/jobs.hpp"
#include "textures/restore.hpp"
#include "textures/run.hpp"
#include "textures/scan.hpp"

namespace zz::textures {

using shell::arg;
using shell::CommandReply;
using shell::CommandThread;

void register_commands(shell::CommandTable& table) {
    table.add("pick_texture_folder", CommandThread::Pool, []() -> CommandReply {
        auto chosen = platform::pick_folder(kFolderPickerTitle);
        // A dialog that cannot be shown is no choice.
        if (!chosen || !*chosen) return Json(nullptr);
        return Json(text::path_utf8(**chosen));
    });
    table.add(
        "scan_texture_folder", CommandThread::Pool,
        [](const std::string& folder, TexturePreset preset) -> CommandReply {
            return to_json_value(scan_texture_folder_impl(text::path_from_utf8(folder), preset));
        },
        arg<std::string>("folderPath"), arg<TexturePreset>("preset"));
    table.add(
        "optimize_texture_folder", CommandThread::Pool,
        [](const std::string& folder, TexturePreset preset) -> CommandReply {
            const auto path = text::path_from_utf8(folder);
            auto claim = claim_texture_folder(path, false);
            if (!claim) return fail(claim.error());
            auto manifest = optimize_texture_folder_impl(path, preset, &(*claim)->progress());
            if (!manifest) return fail(manifest.error());
            return to_json_value(*manifest);
        },
        arg<std::string>("folderPath"), arg<TexturePreset>("preset"));
    table.add("create_demo_texture_sandbox", CommandThread::Pool, []() -> CommandReply {
        auto path = create_demo_texture_sandbox_impl();
        if (!path) return fail(path.error());
        return Json(*path);
    });
    table.add("list_texture_backups", CommandThread::Ui, []() -> CommandReply {
        Json out = Json::array();
        for (const auto& m : list_texture_backups())
            out.push_back(to_json_value(m));
        return out;
    });
    table.add(
        "restore_texture_backup", CommandThread::Pool,
        [](const std::string& id) -> CommandReply {
            auto result = restore_texture_backup_impl(id);
            if (!result) return fail(result.error());
            return to_json_value(*result);
        },
        arg<std::string>("sessionId"));
    table.add(
        "get_texture_job_progress", CommandThread::Ui,
        [](const std::string& folder) -> CommandReply {
            return texture_job_progress(text::path_from_utf8(folder));
        },
        arg<std::string>("folderPath"));
    table.add(
        "cancel_texture_job", CommandThread::Ui,
        [](const std::string& folder) -> CommandReply {
            return Json(cancel_texture_job(text::path_from_utf8(folder)));
        },
        arg<std::string>("folderPath"));
}

} // namespace zz::textures
