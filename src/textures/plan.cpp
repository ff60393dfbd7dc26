/*
 * Decides what happens to a texture from its path, format, size and preset, without touching any
 * file. The path and format give a role, the preset and role select a size limit and an SSIM floor
 * from the tables, and plan_texture_action turns these into a target kind, size, mip count and
 * display text. The tables are indexed directly by enumerator value, without a range check, so
 * their order has to match the enums in plan.hpp.
 */
#include "textures/plan.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <fmt/format.h>
#include <limits>
#include <vector>

namespace zz::textures {
namespace {

// These strings are also the stored form of a preset in manifests. Renaming one makes earlier
// manifests fail to read.
constexpr std::array<std::string_view, 3> kPresetNames = {"Invisible", "Rescue8GB", "HandheldPotato"};

constexpr std::array<std::string_view, 10> kKindLabels = {"BC1 (DXT1)",
                                                          "BC2 (DXT3)",
                                                          "BC3 (DXT5)",
                                                          "BC4 UNorm",
                                                          "BC4 SNorm",
                                                          "BC5 UNorm",
                                                          "BC5 SNorm",
                                                          "BC7 UNorm",
                                                          "RGBA8 (Unkomprimiert)",
                                                          "BGRA8 (Unkomprimiert)"};
// Averages over a whole block: a 4×4 block at 4 bits per pixel takes 8 bytes, at 8 bits it takes
// 16.
constexpr std::array<std::uint32_t, 10> kBitsPerPixel = {4, 8, 8, 4, 4, 8, 8, 8, 32, 32};

constexpr std::array<std::string_view, 4> kRoleLabels = {"Geschützt (UI/Gesicht/Waffe)", "Normal-Map",
                                                         "Roughness / AO / Spec / Mask", "Umgebung / Albedo"};

// [preset][role], roles in the order Protected, NormalMap, Mask, Albedo.
constexpr std::uint32_t kSizeLimits[3][4] = {
    {4096, 2048, 1024, 2048}, {2048, 1024, 1024, 2048}, {1024, 1024, 512, 1024}};
constexpr double kSsimFloors[3][4] = {
    {0.992, 0.98, 0.975, 0.982}, {0.98, 0.955, 0.95, 0.96}, {0.95, 0.92, 0.91, 0.92}};

// Matched as substrings of a path that is already lower case with forward slashes, so an entry
// with a capital letter or a backslash would never match.
constexpr std::array<std::string_view, 16> kProtectedWords = {
    "/ui/", "hud", "icon", "font", "cursor",   "crosshair", "menu",      "face",
    "head", "eye", "skin", "hair", "portrait", "weapon",    "viewmodel", "1stperson"};
// An entry ending in a dot matches only where a dot follows: _n. finds rock_n.dds but not
// rock_new.dds. Entries without the dot match anywhere in the path.
constexpr std::array<std::string_view, 5> kNormalSuffixes = {"_n.", "_nrm", "_normal", "_ddn.", "_msn."};
constexpr std::array<std::string_view, 16> kMaskSuffixes = {
    "_r.",    "_rough", "_m.",  "_metal", "_ao.", "_s.",       "_spec",   "_g.",
    "_gloss", "_orm",   "_arm", "_mask",  "_e.",  "_emissive", "_height", "_disp"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::ranges::any_of(words,
                               [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

} // namespace

std::string_view preset_name(TexturePreset preset) {
    return kPresetNames[static_cast<int>(preset)];
}

std::optional<TexturePreset> preset_named(std::string_view name) {
    // The comparison is exact, letter case included, and the position in the table is the
    // enumerator's value.
    for (std::size_t i = 0; i < kPresetNames.size(); ++i)
        if (name == kPresetNames[i]) return static_cast<TexturePreset>(i);
    return std::nullopt;
}

std::string_view format_kind_label(TextureFormatKind kind) {
    return kKindLabels[static_cast<int>(kind)];
}

std::string_view role_label(TextureRole role) {
    return kRoleLabels[static_cast<int>(role)];
}

std::uint32_t bits_per_pixel(TextureFormatKind kind) {
    return kBitsPerPixel[static_cast<int>(kind)];
}

bool is_uncompressed(TextureFormatKind kind) {
    return kind == TextureFormatKind::Rgba8 || kind == TextureFormatKind::Bgra8;
}

std::uint32_t size_limit(TexturePreset preset, TextureRole role) {
    return kSizeLimits[static_cast<int>(preset)][static_cast<int>(role)];
}

double ssim_floor(TexturePreset preset, TextureRole role) {
    return kSsimFloors[static_cast<int>(preset)][static_cast<int>(role)];
}

TextureRole texture_role_from_path(std::string_view relative_path, TextureFormatKind kind) {
    auto path = text::ascii_lower(relative_path);
    std::ranges::replace(path, '\\', '/');
    // The order of the tests decides when several fit. Textures\UI\panel_n.dds contains both /ui/
    // and _n. and becomes Protected; a BC5 file with a mask suffix becomes NormalMap.
    if (contains_any(path, kProtectedWords)) return TextureRole::Protected;
    if (kind == TextureFormatKind::Bc5Unorm || kind == TextureFormatKind::Bc5Snorm ||
        contains_any(path, kNormalSuffixes))
        return TextureRole::NormalMap;
    if (kind == TextureFormatKind::Bc4Unorm || kind == TextureFormatKind::Bc4Snorm ||
        contains_any(path, kMaskSuffixes))
        return TextureRole::Mask;
    return TextureRole::Albedo;
}

std::uint32_t full_mip_chain(std::uint32_t width, std::uint32_t height) {
    // The 1 keeps bit_width from returning 0 for an empty size. For 1024×512 it gives 11, the
    // levels from 1024 down to 1.
    const std::uint32_t larger = std::max({width, height, 1u});
    return static_cast<std::uint32_t>(std::bit_width(larger));
}

TexturePlan plan_texture_action(TexturePreset preset, TextureRole role, std::uint32_t width,
                                std::uint32_t height, TextureFormatKind kind, std::uint32_t mip_levels) {
    TexturePlan plan;
    const bool uncompressed = is_uncompressed(kind);
    switch (role) {
    case TextureRole::NormalMap:
        plan.target_kind = TextureFormatKind::Bc5Unorm;
        break;
    case TextureRole::Mask:
        // A BC4 mask keeps its single channel. A signed one is also planned as Bc4Unorm, and
        // target_dxgi_format turns that back into the signed format.
        plan.target_kind = kind == TextureFormatKind::Bc4Unorm || kind == TextureFormatKind::Bc4Snorm
                               ? TextureFormatKind::Bc4Unorm
                               : TextureFormatKind::Bc7Unorm;
        break;
    default:
        plan.target_kind = uncompressed ? TextureFormatKind::Bc7Unorm : kind;
    }
    plan.ssim_floor = ssim_floor(preset, role);

    std::uint32_t w = width, h = height;
    if (w >= 8 && h >= 8) {
        const std::uint32_t limit = size_limit(preset, role);
        while (std::max(w, h) > limit) {
            // Each step halves a side and rounds it down to a multiple of 4, so 3000 becomes 1500
            // and then 748. From a side below 16 a step gives 4, and another would give 0, so the
            // loop stops there even above the limit: 8192×8 with a limit of 2048 ends at 4096×4.
            const bool small = w < 16 || h < 16;
            w = w / 8 * 4;
            h = h / 8 * 4;
            if (small) break;
        }
    }
    plan.new_width = w;
    plan.new_height = h;
    const bool resized = w != width || h != height;

    std::vector<std::string> items;
    // The existing mip count is kept only for a compressed texture of unchanged size that is small
    // or already has mips; otherwise a full chain is planned for the new size.
    if (!uncompressed && !resized && (std::max(width, height) < 512 || mip_levels >= 2)) {
        plan.new_mip_levels = mip_levels;
    } else {
        plan.new_mip_levels = full_mip_chain(w, h);
        if (uncompressed) items.push_back(fmt::format("RGBA8→{}", format_kind_label(plan.target_kind)));
    }
    if (resized) items.push_back(fmt::format("{}×{}→{}×{}", width, height, w, h));
    if (std::max(width, height) >= 512 && mip_levels <= 1)
        items.push_back(fmt::format("+{} Mipmaps", plan.new_mip_levels));
    // A 4096×4096 RGBA8 albedo with one level under Rescue8GB gives "RGBA8→BC7 UNorm ·
    // 4096×4096→2048×2048 · +12 Mipmaps". A change of target_kind alone on a compressed texture
    // adds no item, so its text is kOptimalSkip.
    plan.action_text = items.empty() ? std::string(kOptimalSkip) : join(items, " · ");
    return plan;
}

std::uint64_t estimate_texture_vram(std::uint32_t width, std::uint32_t height, std::uint32_t mip_levels,
                                    TextureFormatKind kind) {
    std::uint64_t w = std::max(width, 1u), h = std::max(height, 1u);
    const std::uint32_t levels = std::max(mip_levels, 1u);
    const bool blocks = !is_uncompressed(kind);
    const std::uint64_t bpp = bits_per_pixel(kind);
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        // Compressed levels occupy whole blocks, so the 2×2 and 1×1 levels cost as much as a 4×4
        // one. An 8×8 BC1 texture with four levels takes 32 + 8 + 8 + 8 = 56 bytes.
        const std::uint64_t lw = blocks ? (w + 3) / 4 * 4 : w;
        const std::uint64_t lh = blocks ? (h + 3) / 4 * 4 : h;
        // Two sides near the 32-bit maximum times the bit count exceed 64 bits, hence the wider
        // product. The sum then sticks at the maximum instead of wrapping.
        const unsigned __int128 bytes = static_cast<unsigned __int128>(bpp) * lh * lw / 8;
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        total = bytes > kMax - total ? kMax : total + static_cast<std::uint64_t>(bytes);
        // Ends the count at the smallest level, so an oversized mip_levels from a header adds
        // neither bytes nor loop time.
        if (w == 1 && h == 1) break;
        w = std::max<std::uint64_t>(w / 2, 1);
        h = std::max<std::uint64_t>(h / 2, 1);
    }
    return total;
}

void to_json(Json& j, TexturePreset preset) {
    j = std::string(preset_name(preset));
}

} // namespace zz::textures

namespace zz::json {

Result<textures::TexturePreset> Read<textures::TexturePreset>::from(const Json& v) {
    // The type is tested before get, so a number or null becomes an error naming the expected
    // enum.
    if (!v.is_string()) return fail(invalid_type(v, "enum TexturePreset"));
    const auto name = v.get<std::string>();
    if (auto p = textures::preset_named(name)) return *p;
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `Invisible`, `Rescue8GB`, `HandheldPotato`", name));
}

} // namespace zz::json
