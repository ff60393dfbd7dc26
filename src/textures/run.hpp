#pragma once
// The optimisation run: re-encodes a folder's textures under the quality floor
// and keeps every replaced original in a new backup session.
#include "core/result.hpp"
#include "textures/manifest.hpp"
#include "textures/scan.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace zz::textures {

// Textures with a side above this are left alone.
inline constexpr std::uint32_t kMaxTextureSide = 16384;

struct JobProgress;

// The work of one texture up to the bytes to write; nothing when it is skipped.
struct PreparedTexture {
    OptimizedTextureRecord record;
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> optimized;
};
std::optional<PreparedTexture> prepare_texture(const ScannedTexture& entry, TexturePreset preset);

// The most memory prepare_texture holds for the entry at once (file, pictures, encoded
// texture): what the run reserves of its budget before it starts the texture.
std::uint64_t texture_working_bytes(const ScannedTexture& entry, TexturePreset preset);

// Runs the whole optimisation; progress (when given) counts the textures done and
// its cancel flag stops the run between textures.
Result<BackupSessionManifest> optimize_texture_folder_impl(const std::filesystem::path& folder,
                                                           TexturePreset preset,
                                                           JobProgress* progress = nullptr);

} // namespace zz::textures
