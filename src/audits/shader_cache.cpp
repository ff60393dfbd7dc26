/*
 * Measures and empties shader cache folders that are found through two environment variables. The
 * size walk adds up the driver folders with their sub-folders; the cleaner deletes files directly
 * inside the driver and game folders and gathers the result in one tally. Each cache folder is
 * checked for links before it is listed, and links found inside are skipped. What cannot be listed
 * or deleted is passed over without an error.
 */
#include "audits/shader_cache.hpp"

#include "core/text.hpp"
#include "platform/bulk_read.hpp"
#include "platform/file_delete.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>
#include <type_traits>

namespace zz::audits {
namespace {

constexpr double kMiB = 1048576.0;
// The cache folder itself is level 1, so a\b\file below it is counted and a\b\c\file is not.
constexpr int kWalkDepth = 3;

// Comparing b with the room left above a avoids the wrap-around that computing a + b first could
// cause.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// "C:\..." or "\\server\share\...".
bool absolute_windows_path(std::string_view p) {
    // The separator after the colon is required: "C:cache" depends on the drive's current folder
    // and is refused.
    const bool drive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                       p[1] == ':' && (p[2] == '\\' || p[2] == '/');
    return drive || p.starts_with("\\\\");
}

std::optional<std::string> base_folder(std::string_view variable) {
    auto value = platform::get_environment_variable(variable);
    if (!value || value->empty() || !absolute_windows_path(*value)) return std::nullopt;
    // Stops at three characters so that "C:\" keeps its backslash; "C:" alone would no longer name
    // the root.
    while (value->size() > 3 && (value->back() == '\\' || value->back() == '/'))
        value->pop_back();
    return value;
}

void add(std::vector<ShaderCacheFolder>& out, const std::optional<std::string>& base, const char* label,
         std::string_view rest) {
    if (base) out.push_back({label, platform::local_path(*base + "\\" + std::string(rest))});
}

std::uint64_t walk_bytes(const std::filesystem::path& dir, int depth) {
    auto listed = platform::list_folder(dir);
    if (!listed) return 0;
    std::uint64_t sum = 0;
    for (const auto& e : *listed) {
        // Checked before the directory case, as a junction is a directory too and could lead the
        // walk out of the cache or round in a circle.
        if (e.reparse_point) continue;
        if (e.directory) {
            if (depth < kWalkDepth) sum = saturating_add(sum, walk_bytes(e.path, depth + 1));
            continue;
        }
        sum = saturating_add(sum, e.size);
    }
    return sum;
}

// The name as the file system keeps it is valid Unicode (UTF-16 on Windows, UTF-8 here).
template <class Char> bool valid_unicode(const std::basic_string<Char>& native) {
    if constexpr (sizeof(Char) == 2)
        return text::is_well_formed_utf16(
            std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
    else
        return text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(native.data()), native.size()));
}

bool psocache_name(const std::filesystem::path& p) {
    const auto name = p.filename();
    // A name that is not valid Unicode does not match, so such a file stays.
    if (!valid_unicode(name.native())) return false;
    const auto lower = text::ascii_lower(text::path_utf8(name));
    // Only the ending counts, in upper or lower case: "A.PSOCACHE" is taken, "a.psocache.bak" is
    // not.
    return lower.size() >= 9 && lower.ends_with(".psocache");
}

struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Deletes the plain files directly inside the folder that the filter takes; what
// was deleted is counted.
template <class Filter> std::uint64_t clean_folder(const std::filesystem::path& folder, Tally& tally, Filter take) {
    if (!shader_folder_usable(folder)) return 0;
    auto listed = platform::list_folder(folder);
    if (!listed) return 0;
    std::uint64_t deleted = 0;
    for (const auto& e : *listed) {
        if (e.directory || e.reparse_point || !take(e.path)) continue;
        // A file that cannot be deleted is skipped and the rest go on. The size counted below
        // comes from the listing made before the deletion.
        if (!platform::delete_file(e.path)) continue;
        ++deleted;
        ++tally.files;
        tally.bytes = saturating_add(tally.bytes, e.size);
    }
    return deleted;
}

} // namespace

// A folder named here is both measured and emptied of its direct files whatever their names, so
// only pure cache folders belong in this list.
std::vector<ShaderCacheFolder> driver_shader_cache_folders() {
    const auto local = base_folder("LOCALAPPDATA");
    const auto profile = base_folder("USERPROFILE");
    std::vector<ShaderCacheFolder> out;
    add(out, local, "DirectX D3DSCache", "D3DSCache");
    add(out, local, "NVIDIA DXCache", "NVIDIA\\DXCache");
    add(out, local, "NVIDIA GLCache", "NVIDIA\\GLCache");
    add(out, profile, "NVIDIA Per-User DXCache", "AppData\\LocalLow\\NVIDIA\\PerDriverVersion\\DXCache");
    add(out, local, "AMD DxCache", "AMD\\DxCache");
    add(out, local, "AMD GLCache", "AMD\\GLCache");
    add(out, local, "Intel ShaderCache", "Intel\\ShaderCache");
    return out;
}

// Both folders carry the same label. They are cleaned through the .psocache filter and do not
// count in shader_cache_bytes.
std::vector<ShaderCacheFolder> game_shader_cache_folders() {
    const auto profile = base_folder("USERPROFILE");
    std::vector<ShaderCacheFolder> out;
    add(out, profile, kGameShaderLabel, "Documents\\Call of Duty\\players");
    add(out, profile, kGameShaderLabel, "OneDrive\\Documents\\Call of Duty\\players");
    return out;
}

bool shader_folder_usable(const std::filesystem::path& folder) {
    const auto attributes = platform::path_attributes(folder);
    return attributes && attributes->directory && !attributes->reparse_point &&
           platform::path_free_of_reparse_points(folder);
}

std::uint64_t shader_cache_bytes() {
    std::uint64_t total = 0;
    // Files in sub-folders count here but the cleaner leaves them, so the total need not be 0
    // after a clean-up.
    for (const auto& f : driver_shader_cache_folders())
        if (shader_folder_usable(f.path)) total = saturating_add(total, walk_bytes(f.path, 1));
    return total;
}

void to_json(Json& j, const ShaderCacheCleanup& c) {
    j = Json{{"files_removed", c.files_removed},
             {"bytes_freed", c.bytes_freed},
             {"mb_freed", c.mb_freed},
             {"cleaned_folders", c.cleaned_folders},
             {"summary", c.summary}};
}

ShaderCacheCleanup clear_shader_caches_job() {
    Tally tally;
    ShaderCacheCleanup out;
    for (const auto& f : driver_shader_cache_folders())
        if (clean_folder(f.path, tally, [](const std::filesystem::path&) { return true; }) > 0)
            out.cleaned_folders.push_back(f.label);
    // Summed over both game folders so that their shared label is listed once.
    std::uint64_t game_files = 0;
    for (const auto& f : game_shader_cache_folders())
        game_files += clean_folder(f.path, tally, psocache_name);
    if (game_files > 0) out.cleaned_folders.emplace_back(kGameShaderLabel);
    out.files_removed = tally.files;
    out.bytes_freed = tally.bytes;
    out.mb_freed = static_cast<double>(tally.bytes) / kMiB;
    if (out.files_removed == 0)
        out.summary = "DirectX & GPU Shader-Cache ist bereits sauber (0 alte Dateien).";
    else
        out.summary = fmt::format("DirectX & GPU Shader-Cache bereinigt: {} Dateien ({:.1f} MB) entfernt ({}).",
                                  out.files_removed, out.mb_freed, fmt::join(out.cleaned_folders, ", "));
    return out;
}

} // namespace zz::audits
