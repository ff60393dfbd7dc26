/*
 * Lists the backup sessions and puts a session's original textures back into the game folder. A
 * restore checks the session name, the manifest and the target folder first, claims the folder,
 * and then handles the records one by one. A problem before the loop fails the whole call, while a
 * problem with one record is added to the errors and the rest continue. File contents are compared
 * by SHA-256 with the manifest, so a game file is replaced only while it is still the optimised
 * version.
 */
#include "textures/restore.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/whole_file.hpp"
#include "textures/dds.hpp"
#include "textures/file_io.hpp"
#include "textures/jobs.hpp"
#include "textures/scan.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zz::textures {
namespace {

namespace fs = std::filesystem;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only plain names, no drive, share, root, "." or "..", and the extension dds.
bool plain_relative_dds(const std::string& relative) {
    if (relative.empty()) return false;
    // Both separators count on every platform: the path came from a Windows scan.
    std::string_view rest = relative;
    // On Windows a colon can introduce a drive or a named stream of a file, so it is refused
    // anywhere in the path.
    if (rest.find(':') != std::string_view::npos) return false;
    if (rest.front() == '\\' || rest.front() == '/') return false;
    std::string_view last;
    while (!rest.empty()) {
        const auto cut = rest.find_first_of("\\/");
        const auto part = rest.substr(0, cut);
        // An empty part comes from a doubled separator, as in a\\b.dds.
        if (part.empty() || part == "." || part == "..") return false;
        last = part;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
        // Nothing left after a separator means the path ended in one and names a folder.
        if (rest.empty()) return false;
    }
    const auto dot = last.rfind('.');
    // A dot at position 0 is refused, so a file called just .dds does not pass, while a.DDS does.
    return dot != std::string_view::npos && dot != 0 && text::iequals_ascii(last.substr(dot), ".dds");
}

// Splits at both separators itself, since a backslash is an ordinary character in paths outside
// Windows. It relies on plain_relative_dds having passed: appending an absolute part with /= would
// discard the base.
fs::path joined_relative(const fs::path& base, const std::string& relative) {
    fs::path out = base;
    std::string_view rest = relative;
    while (!rest.empty()) {
        const auto cut = rest.find_first_of("\\/");
        out /= text::path_from_utf8(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return out;
}

} // namespace

Json to_json_value(const TextureRestoreResult& r) {
    return Json{{"session_id", r.session_id},
                {"files_restored", r.files_restored},
                {"sha256_verified_count", r.sha256_verified_count},
                {"errors", r.errors}};
}

std::vector<BackupSessionManifest> list_texture_backups() {
    std::vector<BackupSessionManifest> out;
    std::error_code ec;
    fs::directory_iterator it(texture_backups_dir(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto text = files::read_file(it->path() / kManifestFileName);
        // A folder without a readable, valid manifest is left out of the list and does not end it.
        if (!text) continue;
        auto manifest = read_backup_manifest(*text);
        if (manifest) out.push_back(std::move(*manifest));
    }
    // Newest first by comparing the text, which works for ISO times written in the same form.
    // Equal times keep the order of the directory listing.
    std::ranges::stable_sort(
        out, [](const auto& a, const auto& b) { return a.created_at_iso > b.created_at_iso; });
    return out;
}

bool is_session_id(std::string_view id) {
    // The 23 characters are session_ (8), eight digits, an underscore at index 16 and six digits.
    // No separator or dot can occur, so the id stays a single folder name when it is appended to a
    // path.
    if (id.size() != 23 || !id.starts_with("session_") || id[16] != '_') return false;
    for (std::size_t i = 8; i < 23; ++i)
        if (i != 16 && !is_digit(id[i])) return false;
    return true;
}

Result<TextureRestoreResult> restore_texture_backup_impl(std::string_view session_id) {
    if (!is_session_id(session_id)) return fail("Ungültige Backup-Session.");
    const auto session = texture_backups_dir() / text::path_from_utf8(session_id);
    if (!platform::path_free_of_reparse_points(session))
        return fail("Backup-Ordner ist umgeleitet und wird nicht verwendet.");
    auto text = files::read_file(session / kManifestFileName);
    if (!text) return fail(fmt::format("Backup-Session '{}' nicht gefunden.", session_id));
    auto manifest = read_backup_manifest(*text);
    if (!manifest) return fail(manifest.error());
    // Catches a manifest copied into another session's folder, whose records would not belong to
    // the backup files beside it.
    if (manifest->session_id != session_id) return fail("Backup-Manifest gehört zu einer anderen Session.");
    const auto target = text::path_from_utf8(manifest->target_folder);
    const auto safety = check_texture_folder_safety(target);
    if (!safety.safe_for_razir_azadura)
        return fail(safety.blocked_reason.value_or(std::string(kBlockedFallback)));
    if (!platform::path_free_of_reparse_points(target))
        return fail("Zielordner ist umgeleitet und wird nicht verwendet.");
    const auto root = platform::final_path(target);
    if (!root) return fail(fmt::format("Zielordner fehlt: {}", root.error()));
    // The claim is held by this local until the function returns, on every path, and then frees
    // the folder for the next job.
    auto claim = claim_texture_folder(target, true);
    if (!claim) return fail(claim.error());
    auto& progress = (*claim)->progress();
    progress.total = manifest->records.size();

    TextureRestoreResult result;
    result.session_id = std::string(session_id);
    const auto files_dir = session / kBackupFilesFolder;
    for (const auto& record : manifest->records) {
        // Counted at the start of each record, so skipped ones count too and done reaches total at
        // the end.
        ++progress.done;
        const auto& rel = record.relative_path;
        // The backup name is recomputed from the relative path, so a manifest cannot point to some
        // other file as the source.
        if (!plain_relative_dds(rel) || record.backup_rel_path != backup_file_name(rel) ||
            record.backup_rel_path == "..") {
            result.errors.push_back(fmt::format("{}: ungültiger Eintrag im Backup, übersprungen", rel));
            continue;
        }
        const auto game_file = joined_relative(target, rel);
        const auto real = platform::final_path(game_file);
        const auto attributes = platform::path_attributes(game_file);
        // The file has to exist, be a regular file and resolve to a place below the resolved root.
        // Comparing resolved paths matters because the spelled path can lie in the folder while a
        // link leads out of it.
        if (!platform::path_free_of_reparse_points(game_file) || !real || !path_within(*real, *root) ||
            *real == *root || !attributes || attributes->directory || attributes->reparse_point) {
            result.errors.push_back(fmt::format("{}: Datei liegt nicht im Spielordner, übersprungen", rel));
            continue;
        }
        auto current = read_whole_file(*real);
        if (!current) {
            result.errors.push_back(fmt::format("{}: {}", rel, current.error()));
            continue;
        }
        const auto current_sha = texture_sha256_hex(*current);
        if (current_sha == record.original_sha256) {
            // Already the original, as after a run that stopped before replacing it.
            ++result.sha256_verified_count;
            ++result.files_restored;
            continue;
        }
        // With neither the original nor the optimised hash, the file was changed by something
        // else, and writing the backup would undo that change.
        if (current_sha != record.optimized_sha256) {
            result.errors.push_back(
                fmt::format("{}: seit der Optimierung verändert (z. B. Spiel-Update), übersprungen", rel));
            continue;
        }
        auto backup = read_whole_file(files_dir / text::path_from_utf8(record.backup_rel_path));
        if (!backup) {
            result.errors.push_back(fmt::format("Backup fehlt für {}: {}", rel, backup.error()));
            continue;
        }
        // The backup has to match the recorded hash and also parse as DDS before it replaces
        // anything.
        if (texture_sha256_hex(*backup) != record.original_sha256 || !read_dds_header(*backup)) {
            result.errors.push_back(fmt::format(
                "{}: Backup-Datei beschädigt oder verändert (SHA-256 stimmt nicht), nicht geschrieben", rel));
            continue;
        }
        // Counted before the write, so after a failed write this count is higher than
        // files_restored.
        ++result.sha256_verified_count;
        // Written through the path that was checked, never through a name a link could
        // redirect between the check and the write.
        if (auto w = write_bytes_replacing(*real, *backup); !w)
            result.errors.push_back(fmt::format("{}: {}", rel, w.error()));
        else
            ++result.files_restored;
    }
    // One skipped record leaves the session marked as not restored. A later run can repeat it,
    // since files already put back match original_sha256 and are counted without being written
    // again.
    if (result.errors.empty()) {
        manifest->restored = true;
        if (auto pretty = serialize_backup_session_manifest_pretty(*manifest))
            (void)files::write_file_atomic(session / kManifestFileName, *pretty);
    }
    return result;
}

} // namespace zz::textures
