/*
 * Sorts DXGI format numbers in two independent ways, by block or pixel layout and by the encoding
 * of the values, and combines both to pick the format a re-encode writes. target_dxgi_format first
 * needs a kind for the source, then lets the source's encoding decide which targets are possible.
 * A pair without a matching format gives nullopt instead of a near match.
 */
#include "textures/kinds.hpp"

#include <cstdint>

namespace zz::textures {
namespace {

// Numbers that differ only in being linear, sRGB or typeless share one kind, so 70, 71 and 72 all
// give Bc1. Signed and unsigned BC4 and BC5 are kinds of their own.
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

// A number can have a kind and still land in other: 70 is Bc1 for kind_of_dxgi but is not listed
// here, so the texture is recognised while target_dxgi_format returns nothing for it.
Encoding encoding_of(const DdsTexture& t) {
    // Legacy files carry no colour space; their signed FourCCs map to the SNORM formats.
    switch (t.dx10 ? t.dx10->dxgi_format : static_cast<std::uint32_t>(dds_format(t))) {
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

// A legacy header is read through the same mapping the decoder uses, so every file the
// codec can read is a texture of its kind.
std::optional<TextureFormatKind> texture_format_kind(const DdsTexture& t) {
    if (t.dx10) return kind_of_dxgi(t.dx10->dxgi_format);
    return kind_of_dxgi(static_cast<std::uint32_t>(dds_format(t)));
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
        // plan_texture_action asks for Bc5Unorm on normal maps; a signed BC5 source turns that
        // into bc5_snorm. With Bc7Unorm as the target the same source gives nothing.
        if (*kind == K::Bc5Snorm && (target == K::Bc5Unorm || target == K::Bc5Snorm)) return F::bc5_snorm;
        return std::nullopt;
    case Encoding::srgb:
        // An sRGB source planned as a normal map has the target Bc5Unorm and therefore ends in the
        // default case.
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
    // Reached only by a value outside the enumerators, since each named encoding and target above
    // returns.
    return std::nullopt;
}

} // namespace zz::textures
