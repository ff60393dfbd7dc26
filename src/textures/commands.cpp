/*
 * Registers the texture commands that the page calls by name, such as scanning, optimising,
 * listing backups and restoring them. A handler turns folder text into a local path, calls the
 * matching work function and wraps its value as JSON or its error through fail. Scan reports,
 * manifests and the demo folder go back through shown, so the page reads Windows paths there.
 * Optimising, progress and cancelling use the same mapped folder path, which is how the latter two
 * find a running job.
 */
#include "textures/commands.hpp"

#include "core/text.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_read.hpp"
#include "textures/demo.hpp"
#include "textures/jobs.hpp"
#include "textures/restore.hpp"
#include "textures/run.hpp"
#include "textures/scan.hpp"

namespace zz::textures {

using shell::arg;
using shell::CommandReply;
using shell::CommandThread;

namespace {

// The page names folders and files by their Windows paths; the platform layer maps
// them to this machine's files and back.
std::filesystem::path local(const std::string& windows_path) {
    return platform::local_path(windows_path);
}
std::string shown(const std::string& local_text) {
    return platform::windows_path_text(text::path_from_utf8(local_text));
}

// Takes the report by value because its paths are rewritten in place before it becomes JSON.
Json shown_scan(TextureScanReport r) {
    r.folder_path = shown(r.folder_path);
    r.safety.path = shown(r.safety.path);
    for (auto& e : r.entries)
        e.file_path = shown(e.file_path);
    return to_json_value(r);
}

Json shown_manifest(BackupSessionManifest m) {
    m.target_folder = shown(m.target_folder);
    for (auto& r : m.records)
        r.original_path = shown(r.original_path);
    return to_json_value(m);
}

} // namespace

// The arg entries after a handler stand in the order of its parameters, so a change to one list
// needs the same change in the other.
void register_commands(shell::CommandTable& table) {
    table.add("pick_texture_folder", CommandThread::Pool, []() -> CommandReply {
        // The result has two layers: the outer one is empty when the dialog failed, the inner one
        // when it holds no folder. Both end as JSON null.
        auto chosen = platform::pick_folder(kFolderPickerTitle);
        // A dialog that cannot be shown is no choice.
        if (!chosen || !*chosen) return Json(nullptr);
        return Json(text::path_utf8(**chosen));
    });
    table.add(
        "scan_texture_folder", CommandThread::Pool,
        [](const std::string& folder, TexturePreset preset) -> CommandReply {
            return shown_scan(scan_texture_folder_impl(local(folder), preset));
        },
        arg<std::string>("folderPath"), arg<TexturePreset>("preset"));
    table.add(
        "optimize_texture_folder", CommandThread::Pool,
        [](const std::string& folder, TexturePreset preset) -> CommandReply {
            const auto path = local(folder);
            // The claim is a local that lives until the handler returns, so it spans the whole
            // run. The progress object handed to the optimiser is reached through it, so it must
            // not be released earlier.
            auto claim = claim_texture_folder(path, false);
            if (!claim) return fail(claim.error());
            auto manifest = optimize_texture_folder_impl(path, preset, &(*claim)->progress());
            if (!manifest) return fail(manifest.error());
            return shown_manifest(std::move(*manifest));
        },
        arg<std::string>("folderPath"), arg<TexturePreset>("preset"));
    table.add("create_demo_texture_sandbox", CommandThread::Pool, []() -> CommandReply {
        auto path = create_demo_texture_sandbox_impl();
        if (!path) return fail(path.error());
        return Json(shown(*path));
    });
    table.add("list_texture_backups", CommandThread::Ui, []() -> CommandReply {
        // Starting from an array makes an empty backup list reach the page as [] and not as null.
        Json out = Json::array();
        for (const auto& m : list_texture_backups())
            out.push_back(shown_manifest(m));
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
            return texture_job_progress(local(folder));
        },
        arg<std::string>("folderPath"));
    table.add(
        "cancel_texture_job", CommandThread::Ui,
        [](const std::string& folder) -> CommandReply {
            return Json(cancel_texture_job(local(folder)));
        },
        arg<std::string>("folderPath"));
}

} // namespace zz::textures
