/*
 * Converts backup manifests between their structs and JSON text, and names the places where
 * backups are kept. Writing goes from the struct through to_json_value to pretty or compact text;
 * reading goes from strict parsing to the Read specialisations, which demand the full set of
 * fields. The two directions list the same keys separately, so a field added to one side has to be
 * added to the other or manifests written here no longer read back.
 */
#include "textures/manifest.hpp"

#include "core/strict_read.hpp"
#include "shell/data_dirs.hpp"

#include <cmath>

namespace zz::json {

template <> struct Read<textures::OptimizedTextureRecord> {
    static Result<textures::OptimizedTextureRecord> from(const Json& v) {
        textures::OptimizedTextureRecord r;
        // The name list, the count of 13 and the chain of required calls describe the same fields.
        // The calls pass only a destination and no key, so their order has to follow the name
        // list; two swapped string fields would still compile.
        RecordReader rd(v, "OptimizedTextureRecord",
                        {"original_path", "relative_path", "backup_rel_path", "original_sha256",
                         "optimized_sha256", "original_dims", "new_dims", "original_format", "new_format",
                         "original_vram_bytes", "new_vram_bytes", "measured_ssim", "action_taken"},
                        13);
        rd.required(r.original_path)
            .required(r.relative_path)
            .required(r.backup_rel_path)
            .required(r.original_sha256)
            .required(r.optimized_sha256)
            .required(r.original_dims)
            .required(r.new_dims)
            .required(r.original_format)
            .required(r.new_format)
            .required(r.original_vram_bytes)
            .required(r.new_vram_bytes)
            .required(r.measured_ssim)
            .required(r.action_taken);
        return rd.finish(std::move(r));
    }
    static std::string name() { return "OptimizedTextureRecord"; }
};

// Stands after the record's specialisation because the records vector is read element by element
// through it, and a specialisation has to be declared before its first use.
template <> struct Read<textures::BackupSessionManifest> {
    static Result<textures::BackupSessionManifest> from(const Json& v) {
        textures::BackupSessionManifest m;
        // As with the record, the 14 names and the calls below run in the same order. The preset
        // is stored by name, so an unknown preset name fails the whole manifest.
        RecordReader rd(v, "BackupSessionManifest",
                        {"session_id", "created_at_iso", "target_folder", "preset", "files_optimized",
                         "files_skipped", "total_vram_before_bytes", "total_vram_after_bytes",
                         "vram_saved_bytes", "vram_saved_pct", "avg_ssim", "duration_ms", "restored",
                         "records"},
                        14);
        rd.required(m.session_id)
            .required(m.created_at_iso)
            .required(m.target_folder)
            .required(m.preset)
            .required(m.files_optimized)
            .required(m.files_skipped)
            .required(m.total_vram_before_bytes)
            .required(m.total_vram_after_bytes)
            .required(m.vram_saved_bytes)
            .required(m.vram_saved_pct)
            .required(m.avg_ssim)
            .required(m.duration_ms)
            .required(m.restored)
            .required(m.records);
        return rd.finish(std::move(m));
    }
    static std::string name() { return "BackupSessionManifest"; }
};

} // namespace zz::json

namespace zz::textures {
namespace {

// JSON has no notation for NaN or infinity, so such a ratio is written as null.
Json finite_or_null(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

} // namespace

std::filesystem::path texture_backups_dir() {
    auto dir = shell::user_data_dir() / "texture_backups";
    std::error_code ec;
    // The error_code overload reports a failure without throwing, and a directory that already
    // exists is no error. The path is returned in both cases.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// Flattens a path into a single file name, so the backups of a session need no subfolders:
// textures\wall/a.dds becomes textures__wall__a.dds. A restore calls this again and compares the
// result with the stored name, so changing the replacement makes existing backups unrestorable.
std::string backup_file_name(std::string_view relative_path) {
    std::string out;
    // A lower bound only, because each replaced separator makes the name one byte longer.
    out.reserve(relative_path.size());
    for (char c : relative_path) {
        if (c == '\\' || c == ':' || c == '/')
            out += "__";
        else
            out += c;
    }
    return out;
}

Json to_json_value(const OptimizedTextureRecord& r) {
    return Json{{"original_path", r.original_path},
                {"relative_path", r.relative_path},
                {"backup_rel_path", r.backup_rel_path},
                {"original_sha256", r.original_sha256},
                {"optimized_sha256", r.optimized_sha256},
                {"original_dims", r.original_dims},
                {"new_dims", r.new_dims},
                {"original_format", r.original_format},
                {"new_format", r.new_format},
                {"original_vram_bytes", r.original_vram_bytes},
                {"new_vram_bytes", r.new_vram_bytes},
                {"measured_ssim", finite_or_null(r.measured_ssim)},
                {"action_taken", r.action_taken}};
}

Json to_json_value(const BackupSessionManifest& m) {
    // The records are converted first and then moved into the object, which avoids copying a list
    // that holds one entry per texture.
    Json records = Json::array();
    for (const auto& r : m.records)
        records.push_back(to_json_value(r));
    return Json{{"session_id", m.session_id},
                {"created_at_iso", m.created_at_iso},
                {"target_folder", m.target_folder},
                {"preset", m.preset},
                {"files_optimized", m.files_optimized},
                {"files_skipped", m.files_skipped},
                {"total_vram_before_bytes", m.total_vram_before_bytes},
                {"total_vram_after_bytes", m.total_vram_after_bytes},
                {"vram_saved_bytes", m.vram_saved_bytes},
                {"vram_saved_pct", finite_or_null(m.vram_saved_pct)},
                {"avg_ssim", finite_or_null(m.avg_ssim)},
                {"duration_ms", m.duration_ms},
                {"restored", m.restored},
                {"records", std::move(records)}};
}

Result<std::string> serialize_backup_session_manifest_pretty(const BackupSessionManifest& manifest) {
    // Building the tree or producing the text can throw; the exception becomes a failed Result
    // here, so callers have one way to check for errors.
    try {
        return json::dump_pretty(to_json_value(manifest));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<std::string> serialize_backup_session_manifest(const BackupSessionManifest& manifest) {
    try {
        return json::dump_compact(to_json_value(manifest));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<BackupSessionManifest> read_backup_manifest(std::string_view text) {
    // Text that is not valid JSON and JSON with the wrong fields both come back as a failed
    // Result. Whether the session_id inside fits the folder is not checked here;
    // restore_texture_backup_impl compares it.
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error());
    return json::Read<BackupSessionManifest>::from(*parsed);
}

} // namespace zz::textures
