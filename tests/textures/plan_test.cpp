/*
 * Pins the pure decisions behind a texture run: the plan for a texture, its estimated memory, its
 * role and the reading of preset names. The inputs are plain values, so no file or machine is
 * involved. The plan turns preset, role, size, format and mip count into a target size, format,
 * mip count, quality floor and a German action text.
 */
#include "textures/plan.hpp"

#include <gtest/gtest.h>

namespace zz::textures {
namespace {

using K = TextureFormatKind;
using P = TexturePreset;
using R = TextureRole;

// One row of the table: `preset` to `mips` are the arguments of the planner, `new_w` to `text` the
// plan it must return.
struct PlanCase {
    P preset;
    R role;
    std::uint32_t w, h;
    K kind;
    std::uint32_t mips;
    std::uint32_t new_w, new_h, new_mips;
    K target;
    double floor;
    const char* text;
};

// A full chain has floor(log2(longer side)) + 1 levels: 2048 gives 12 and 1000 gives 10. Shrinking
// halves both sides and keeps them multiples of four, so 12×4096 halves to 6×2048 and becomes
// 4×2048, with 12 levels from the longer side.
TEST(TexturePlan, WorkedCases) {
    // A row may name a target format other than its source and still be left alone: the 100×100
    // BC1 mask has BC7 as its target, yet its text says skip. Callers must not take a differing
    // `target_kind` alone as work to do.
    const PlanCase cases[] = {
        {P::Rescue8GB, R::Albedo, 4096, 4096, K::Rgba8, 1, 2048, 2048, 12, K::Bc7Unorm, 0.96,
         "RGBA8→BC7 UNorm · 4096×4096→2048×2048 · +12 Mipmaps"},
        {P::Invisible, R::Protected, 512, 512, K::Rgba8, 1, 512, 512, 10, K::Bc7Unorm, 0.992,
         "RGBA8→BC7 UNorm · +10 Mipmaps"},
        {P::HandheldPotato, R::Mask, 2048, 2048, K::Bc1, 12, 512, 512, 10, K::Bc7Unorm, 0.91,
         "2048×2048→512×512"},
        {P::Rescue8GB, R::Albedo, 1024, 1024, K::Bc1, 11, 1024, 1024, 11, K::Bc1, 0.96,
         "Optimal (überspringen)"},
        {P::HandheldPotato, R::Mask, 12, 4096, K::Bc7Unorm, 1, 4, 2048, 12, K::Bc7Unorm, 0.91,
         "12×4096→4×2048 · +12 Mipmaps"},
        {P::HandheldPotato, R::Mask, 6, 9000, K::Bc1, 2, 6, 9000, 2, K::Bc7Unorm, 0.91,
         "Optimal (überspringen)"},
        {P::HandheldPotato, R::Mask, 100, 100, K::Bc1, 1, 100, 100, 1, K::Bc7Unorm, 0.91,
         "Optimal (überspringen)"},
        {P::Rescue8GB, R::NormalMap, 2048, 2048, K::Rgba8, 1, 1024, 1024, 11, K::Bc5Unorm, 0.955,
         "RGBA8→BC5 UNorm · 2048×2048→1024×1024 · +11 Mipmaps"},
        {P::Rescue8GB, R::Mask, 1024, 1024, K::Bc4Snorm, 1, 1024, 1024, 11, K::Bc4Unorm, 0.95, "+11 Mipmaps"},
        {P::Invisible, R::Albedo, 1000, 1000, K::Bgra8, 1, 1000, 1000, 10, K::Bc7Unorm, 0.982,
         "RGBA8→BC7 UNorm · +10 Mipmaps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = plan_texture_action(c.preset, c.role, c.w, c.h, c.kind, c.mips);
        EXPECT_EQ(p.new_width, c.new_w);
        EXPECT_EQ(p.new_height, c.new_h);
        EXPECT_EQ(p.new_mip_levels, c.new_mips);
        EXPECT_EQ(p.target_kind, c.target);
        EXPECT_DOUBLE_EQ(p.ssim_floor, c.floor);
        EXPECT_EQ(p.action_text, c.text);
    }
}

TEST(TexturePlan, VramEstimates) {
    EXPECT_EQ(estimate_texture_vram(4096, 4096, 1, K::Rgba8), 67'108'864u);
    // The twelve levels take 512², 256² and so on down to 1 block, and the 2×2 and 1×1 levels
    // still cost a whole block each: 349,527 blocks of 16 bytes.
    EXPECT_EQ(estimate_texture_vram(2048, 2048, 12, K::Bc7Unorm), 5'592'432u);
    EXPECT_EQ(estimate_texture_vram(1, 1, 1, K::Bc1), 8u);
    EXPECT_EQ(estimate_texture_vram(3, 5, 1, K::Rgba8), 60u);
    // Sides round up to whole blocks: 3×5 is 1×2 blocks, so 32 bytes.
    EXPECT_EQ(estimate_texture_vram(3, 5, 1, K::Bc7Unorm), 32u);
    // Zero sides and a zero level count are treated as one, giving a single four-byte pixel.
    EXPECT_EQ(estimate_texture_vram(0, 0, 0, K::Rgba8), 4u);
    // A 1×1 level ends the chain whatever the count says.
    EXPECT_EQ(estimate_texture_vram(2, 2, 40, K::Rgba8), 16u + 4u);
    // The true size exceeds 64 bits, and the estimate stops at the maximum instead of wrapping to
    // a small number.
    EXPECT_EQ(estimate_texture_vram(0xFFFFFFFFu, 0xFFFFFFFFu, 40, K::Rgba8),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(TexturePlan, RolesFromPaths) {
    // A `ui` folder counts only with a separator before it, so `ui\button.dds` is plain albedo.
    // Protected words win over the normal-map suffix, as `face_n.dds` shows, and case does not
    // matter. Without a hint in the name, BC5 means normal map and BC4 means mask.
    const std::tuple<const char*, K, R> cases[] = {
        {"textures\\ui\\button.dds", K::Rgba8, R::Protected},
        {"ui\\button.dds", K::Rgba8, R::Albedo},
        {"ui\\hud_compass_icon.dds", K::Rgba8, R::Protected},
        {"rock_cliff_n.dds", K::Rgba8, R::NormalMap},
        {"anything.dds", K::Bc5Snorm, R::NormalMap},
        {"crate_metal_rough.dds", K::Bc7Unorm, R::Mask},
        {"plain.dds", K::Bc4Unorm, R::Mask},
        {"stone_wall_albedo.dds", K::Rgba8, R::Albedo},
        {"face_n.dds", K::Rgba8, R::Protected},
        {"Hair_Normal.DDS", K::Bc1, R::Protected},
    };
    for (const auto& [path, kind, role] : cases)
        EXPECT_EQ(texture_role_from_path(path, kind), role) << path;
}

TEST(TexturePlan, PresetNamesReadStrictly) {
    EXPECT_EQ(*json::Read<TexturePreset>::from(Json("Rescue8GB")), P::Rescue8GB);
    const auto bad = json::Read<TexturePreset>::from(Json("invisible"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "unknown variant `invisible`, expected one of `Invisible`, `Rescue8GB`, `HandheldPotato`");
    // A number is refused rather than taken as an index into the presets.
    EXPECT_FALSE(json::Read<TexturePreset>::from(Json(1)));
}

} // namespace
} // namespace zz::textures
