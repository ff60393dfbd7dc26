#pragma once
// Backup sessions of the texture optimiser: the folder layout under
// "texture_backups", the manifest records and their JSON form.
#include "core/json.hpp"
#include "core/result.hpp"
#include "textures/plan.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zz::textures {

struct OptimizedTextureRecord {
    std::string original_path;
    std::string relative_path;
    std::string backup_rel_path;
    std::string original_sha256;
    std::string optimized_sha256;
    std::string original_dims;
    std::string new_dims;
    std::string original_format;
    std::string new_format;
    std::uint64_t original_vram_bytes = 0;
    std::uint64_t new_vram_bytes = 0;
    double measured_ssim = 1.0;
    std::string action_taken;
};

struct BackupSessionManifest {
    std::string session_id;
    std::string created_at_iso;
    std::string target_folder;
    TexturePreset preset = TexturePreset::Rescue8GB;
    std::uint64_t files_optimized = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t total_vram_before_bytes = 0;
    std::uint64_t total_vram_after_bytes = 0;
    std::uint64_t vram_saved_bytes = 0;
    double vram_saved_pct = 0.0;
    double avg_ssim = 1.0;
    std::uint64_t duration_ms = 0;
    bool restored = false;
    std::vector<OptimizedTextureRecord> records;
};

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kBackupFilesFolder = "files";

// "texture_backups" in the user data folder, created with its parents (a failure
// shows up in the later file operations).
std::filesystem::path texture_backups_dir();
// The relative path with every "\", ":" and "/" replaced by "__".
std::string backup_file_name(std::string_view relative_path);

Json to_json_value(const OptimizedTextureRecord& record);
Json to_json_value(const BackupSessionManifest& manifest);
Result<std::string> serialize_backup_session_manifest_pretty(const BackupSessionManifest& manifest);
Result<std::string> serialize_backup_session_manifest(const BackupSessionManifest& manifest);
Result<BackupSessionManifest> read_backup_manifest(std::string_view text);

} // namespace zz::textures
