/*
 * Gives callers the steps for judging one texture: texture_role_from_path classifies it,
 * plan_texture_action proposes the new form, and estimate_texture_vram prices a size and format,
 * before or after. The presets also convert to and from JSON by name, which lets a manifest hold
 * them as a plain field.
 */
#pragma once
// The texture optimiser's decisions as pure functions and fixed tables: presets,
// the ten format kinds, the role guessed from a path, the re-encode plan and the
// video-memory estimate.
#include "core/json.hpp"
#include "core/strict_read.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zz::textures {

enum class TexturePreset { Invisible = 0, Rescue8GB = 1, HandheldPotato = 2 };

// The values index the label and bit tables in plan.cpp, so a new kind needs an entry at the same
// position in both.
enum class TextureFormatKind {
    Bc1 = 0,
    Bc2 = 1,
    Bc3 = 2,
    Bc4Unorm = 3,
    Bc4Snorm = 4,
    Bc5Unorm = 5,
    Bc5Snorm = 6,
    Bc7Unorm = 7,
    Rgba8 = 8,
    Bgra8 = 9,
};

enum class TextureRole { Protected = 0, NormalMap = 1, Mask = 2, Albedo = 3 };

std::string_view preset_name(TexturePreset preset);
std::optional<TexturePreset> preset_named(std::string_view name);
std::string_view format_kind_label(TextureFormatKind kind);
std::string_view role_label(TextureRole role);
std::uint32_t bits_per_pixel(TextureFormatKind kind);
bool is_uncompressed(TextureFormatKind kind);

std::uint32_t size_limit(TexturePreset preset, TextureRole role);
double ssim_floor(TexturePreset preset, TextureRole role);

struct TexturePlan {
    // The lowest SSIM allowed for this preset and role, copied from the table; planning itself
    // measures nothing.
    double ssim_floor = 1.0;
    std::uint32_t new_width = 0;
    std::uint32_t new_height = 0;
    // Counts the base level too, so 1 means no smaller mips.
    std::uint32_t new_mip_levels = 1;
    TextureFormatKind target_kind = TextureFormatKind::Bc7Unorm;
    std::string action_text;
};

inline constexpr std::string_view kOptimalSkip = "Optimal (überspringen)";

TextureRole texture_role_from_path(std::string_view relative_path, TextureFormatKind kind);
TexturePlan plan_texture_action(TexturePreset preset, TextureRole role, std::uint32_t width,
                                std::uint32_t height, TextureFormatKind kind, std::uint32_t mip_levels);
std::uint64_t estimate_texture_vram(std::uint32_t width, std::uint32_t height, std::uint32_t mip_levels,
                                    TextureFormatKind kind);
// floor(log2(larger side)) + 1; a larger side of 0 counts as 1.
std::uint32_t full_mip_chain(std::uint32_t width, std::uint32_t height);

// Lives in the enum's namespace so that the JSON conversion finds it by argument-dependent lookup.
void to_json(Json& j, TexturePreset preset);

} // namespace zz::textures

namespace zz::json {
template <> struct Read<textures::TexturePreset> {
    static Result<textures::TexturePreset> from(const Json& v);
    static std::string name() { return "TexturePreset"; }
};
} // namespace zz::json
