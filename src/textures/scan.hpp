#pragma once
// The texture folder's safety check and the scan that reports what a re-encode
// would save, without changing anything.
#include "core/json.hpp"
#include "textures/plan.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zz::textures {

struct TextureFolderSafety {
    std::string path;
    bool safe_for_razir_azadura = false;
    std::optional<std::string> blocked_reason;
    std::vector<std::string> detected_markers;
};

struct ScannedTexture {
    std::string file_path;
    std::string relative_path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipmap_levels = 1;
    std::string format_name;
    std::string role;
    std::uint64_t file_size_bytes = 0;
    std::uint64_t estimated_vram_bytes = 0;
    bool is_uncompressed = false;
    bool missing_mipmaps = false;
    std::string recommended_action;
    std::uint64_t projected_vram_bytes = 0;
};

struct TextureScanReport {
    std::string folder_path;
    TextureFolderSafety safety;
    std::uint64_t total_dds_files = 0;
    std::uint64_t optimizable_files = 0;
    std::uint64_t uncompressed_count = 0;
    std::uint64_t missing_mipmaps_count = 0;
    std::uint64_t total_current_vram_bytes = 0;
    std::uint64_t total_projected_vram_bytes = 0;
    std::uint64_t projected_savings_bytes = 0;
    double projected_savings_pct = 0.0;
    std::uint64_t scan_duration_ms = 0;
    std::vector<ScannedTexture> entries;
};

inline constexpr std::string_view kFolderPickerTitle = "Singleplayer-Spiel- oder Mod-Textur-Ordner auswählen";
inline constexpr std::string_view kBlockedFallback = "Gesperrt: Ordner gehört zu einem Spiel mit Anti-Cheat.";

Json to_json_value(const TextureFolderSafety& safety);
Json to_json_value(const ScannedTexture& texture);
Json to_json_value(const TextureScanReport& report);

// The verdict on the words of the path alone (steps that need no file system).
TextureFolderSafety check_texture_folder_safety(const std::filesystem::path& folder);
TextureScanReport scan_texture_folder_impl(const std::filesystem::path& folder, TexturePreset preset);
std::vector<ScannedTexture> analyze_textures_parallel(const std::vector<std::filesystem::path>& files,
                                                      const std::filesystem::path& folder,
                                                      TexturePreset preset);

// Every regular DDS file below the folder in the order of the walk; links and
// junctions are neither followed nor listed.
std::vector<std::filesystem::path> find_dds_files(const std::filesystem::path& folder);
// The path relative to the folder (component by component), else the full path.
std::string relative_path_text(const std::filesystem::path& file, const std::filesystem::path& folder);
// Whether inner is outer or lies below it, component by component, ASCII letter
// case ignored.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace zz::textures
