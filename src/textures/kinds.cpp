#include "textures/kinds.hpp"

#include <cstdint>

namespace zz::textures {
namespace {

constexpr std::uint32_t kPixelFormatFourCc = 0x4;
constexpr std::uint32_t kPixelFormatRgb = 0x40;
constexpr std::uint32_t kPixelFormatAlpha = 0x1;

std::optional<TextureFormatKind> kind_of_dxgi(std::uint32_t f) {
    using K = TextureFormatKind;
    switch (f) {
    case 70:
    case 71:
    case 72:
        return K::Bc1;
    case 73:
    case 74:
    case 75:
        return K::Bc2;
    case 76:
    case 77:
    case 78:
        return K::Bc3;
    case 79:
    case 80:
        return K::Bc4Unorm;
    case 81:
        return K::Bc4Snorm;
    case 82:
    case 83:
        return K::Bc5Unorm;
    case 84:
        return K::Bc5Snorm;
    case 97:
    case 98:
    case 99:
        return K::Bc7Unorm;
    case 27:
    case 28:
    case 29:
    case 30:
        return K::Rgba8;
    case 87:
    case 90:
    case 91:
        return K::Bgra8;
    default:
        return std::nullopt;
    }
}

enum class Encoding { unorm, srgb, snorm, other };

Encoding encoding_of(const DdsTexture& t) {
    if (!t.dx10) return Encoding::unorm; // legacy files carry no colour space
    switch (t.dx10->dxgi_format) {
    case 28:
    case 71:
    case 74:
    case 77:
    case 80:
    case 83:
    case 87:
    case 98:
        return Encoding::unorm;
    case 29:
    case 72:
    case 75:
    case 78:
    case 91:
    case 99:
        return Encoding::srgb;
    case 81:
    case 84:
        return Encoding::snorm;
    default:
        return Encoding::other; // typeless and UINT
    }
}

} // namespace

std::optional<TextureFormatKind> texture_format_kind(const DdsTexture& t) {
    if (t.dx10) return kind_of_dxgi(t.dx10->dxgi_format);
    const auto& h = t.header;
    if (h.pf_flags & kPixelFormatFourCc) {
        switch (h.pf_fourcc) {
        case dds_fourcc("DXT1"):
            return TextureFormatKind::Bc1;
        case dds_fourcc("DXT2"):
        case dds_fourcc("DXT3"):
            return TextureFormatKind::Bc2;
        case dds_fourcc("DXT4"):
        case dds_fourcc("DXT5"):
            return TextureFormatKind::Bc3;
        case dds_fourcc("ATI1"):
            return TextureFormatKind::Bc4Unorm;
        case dds_fourcc("ATI2"):
            return TextureFormatKind::Bc5Unorm;
        default:
            return std::nullopt;
        }
    }
    if ((h.pf_flags & kPixelFormatRgb) && (h.pf_flags & kPixelFormatAlpha) && h.pf_rgb_bit_count == 32 &&
        h.pf_g_mask == 0xFF00 && h.pf_a_mask == 0xFF000000u) {
        if (h.pf_r_mask == 0xFF && h.pf_b_mask == 0xFF0000) return TextureFormatKind::Rgba8;
        if (h.pf_r_mask == 0xFF0000 && h.pf_b_mask == 0xFF) return TextureFormatKind::Bgra8;
    }
    return std::nullopt;
}

std::optional<DxgiFormat> target_dxgi_format(const DdsTexture& source, TextureFormatKind target) {
    using K = TextureFormatKind;
    using F = DxgiFormat;
    const auto kind = texture_format_kind(source);
    if (!kind) return std::nullopt;
    switch (encoding_of(source)) {
    case Encoding::other:
        return std::nullopt;
    case Encoding::snorm:
        // Signed data stays signed with its channel count, or it is left alone.
        if (*kind == K::Bc4Snorm && (target == K::Bc4Unorm || target == K::Bc4Snorm)) return F::bc4_snorm;
        if (*kind == K::Bc5Snorm && (target == K::Bc5Unorm || target == K::Bc5Snorm)) return F::bc5_snorm;
        return std::nullopt;
    case Encoding::srgb:
        switch (target) {
        case K::Bc1:
            return F::bc1_unorm_srgb;
        case K::Bc2:
            return F::bc2_unorm_srgb;
        case K::Bc3:
            return F::bc3_unorm_srgb;
        case K::Bc7Unorm:
            return F::bc7_unorm_srgb;
        case K::Rgba8:
            return F::r8g8b8a8_unorm_srgb;
        case K::Bgra8:
            return F::b8g8r8a8_unorm_srgb;
        default:
            return std::nullopt; // BC4/BC5 have no sRGB form
        }
    case Encoding::unorm:
        switch (target) {
        case K::Bc1:
            return F::bc1_unorm;
        case K::Bc2:
            return F::bc2_unorm;
        case K::Bc3:
            return F::bc3_unorm;
        case K::Bc4Unorm:
            return F::bc4_unorm;
        case K::Bc4Snorm:
            return F::bc4_snorm;
        case K::Bc5Unorm:
            return F::bc5_unorm;
        case K::Bc5Snorm:
            return F::bc5_snorm;
        case K::Bc7Unorm:
            return F::bc7_unorm;
        case K::Rgba8:
            return F::r8g8b8a8_unorm;
        case K::Bgra8:
            return F::b8g8r8a8_unorm;
        }
    }
    return std::nullopt;
}

} // namespace zz::textures
