#pragma once
// The shader caches DirectX, the graphics drivers and a few games keep in the user's
// profile: their size for the health report and the cleaner that empties them.
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::audits {

struct ShaderCacheFolder {
    std::string label;
    std::filesystem::path path;
};

// The seven driver cache folders in their order. A folder whose variable
// (LOCALAPPDATA, USERPROFILE) is missing, empty or not an absolute path is left out:
// never a folder relative to the working directory.
std::vector<ShaderCacheFolder> driver_shader_cache_folders();
// The two game shader folders (Call of Duty), with the same rule.
std::vector<ShaderCacheFolder> game_shader_cache_folders();
inline constexpr const char* kGameShaderLabel = "Call of Duty / Warzone Shaders";

// What is neither looked into nor deleted from: a folder that is, or lies under, a
// link or junction (an elevated program must not work where another user's junction
// points).
bool shader_folder_usable(const std::filesystem::path& folder);

// The bytes of the files in the driver caches, walked to depth 3 below each folder
// without following links; saturating.
std::uint64_t shader_cache_bytes();

struct ShaderCacheCleanup {
    std::uint64_t files_removed = 0;
    std::uint64_t bytes_freed = 0;
    double mb_freed = 0;
    std::vector<std::string> cleaned_folders;
    std::string summary;
};
void to_json(Json& j, const ShaderCacheCleanup& c);

// Deletes the files directly inside each folder (no sub-folders, no links); counts
// only what was deleted. Never fails.
ShaderCacheCleanup clear_shader_caches_job();

} // namespace zz::audits
