/*
 * Converts between the bytes of a DDS file and a DdsTexture, and answers questions about the
 * parsed header. Reading takes the fixed header field by field, then the DX10 extension if the
 * FourCC announces it, and treats the rest as pixel data; serialising writes the same fields in
 * the same order. The format, mip count and dimension queries work on the parsed structure alone,
 * so they also serve a texture of which just the header was read.
 */
#include "textures/dds.hpp"

#include <cstring>

namespace zz::textures {

namespace {

constexpr std::uint32_t kMagic = dds_fourcc("DDS ");
constexpr std::uint32_t kFlagMipCount = 0x20000;
constexpr std::uint32_t kPfFourcc = 0x4;
constexpr std::uint32_t kPfRgb = 0x40;
constexpr std::uint32_t kCaps2Cubemap = 0x200;
constexpr std::uint32_t kCaps2Volume = 0x200000;
constexpr std::uint32_t kMiscTextureCube = 0x4;

// Builds the number byte by byte, so the result doesn't depend on the host's byte order or on
// alignment. The caller must make sure that at + 3 lies inside the span.
std::uint32_t load32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

void store32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 24));
}

// Decides by the presence of dx10, not by the FourCC, so it agrees with what read_dds_header
// parsed and serialize_dds writes.
std::size_t header_bytes(const DdsTexture& t) {
    return t.dx10 ? kDdsMaxHeaderBytes : 128;
}

} // namespace

Result<DdsTexture> read_dds_header(std::span<const std::uint8_t> bytes) {
    // 128 is the 4-byte magic plus the 124-byte header. This one check covers the reads up to the
    // extension.
    if (bytes.size() < 128 || load32(bytes, 0) != kMagic) return fail("Keine DDS-Datei.");
    DdsTexture t;
    DdsHeader& h = t.header;
    std::size_t at = 4;
    // Reads at a moving offset, so the order of the assignments below is the file layout. Moving,
    // adding or dropping one shifts every field after it.
    auto next = [&] {
        const auto v = load32(bytes, at);
        at += 4;
        return v;
    };
    h.size = next();
    if (h.size != 124) return fail("DDS-Kopf hat eine falsche Größe.");
    h.flags = next();
    h.height = next();
    h.width = next();
    h.pitch_or_linear_size = next();
    h.depth = next();
    h.mip_map_count = next();
    for (auto& r : h.reserved1)
        r = next();
    h.pf_size = next();
    h.pf_flags = next();
    h.pf_fourcc = next();
    h.pf_rgb_bit_count = next();
    h.pf_r_mask = next();
    h.pf_g_mask = next();
    h.pf_b_mask = next();
    h.pf_a_mask = next();
    h.caps = next();
    h.caps2 = next();
    h.caps3 = next();
    h.caps4 = next();
    h.reserved2 = next();
    // The header's 31 numbers end at offset 128, where the extension starts. Its five numbers take
    // 20 bytes, hence the second length check against 148.
    if ((h.pf_flags & kPfFourcc) && h.pf_fourcc == dds_fourcc("DX10")) {
        if (bytes.size() < kDdsMaxHeaderBytes) return fail("DX10-Erweiterung des DDS-Kopfs fehlt.");
        DdsDx10Header x;
        x.dxgi_format = next();
        x.resource_dimension = next();
        x.misc_flag = next();
        x.array_size = next();
        x.misc_flags2 = next();
        t.dx10 = x;
    }
    return t;
}

Result<DdsTexture> read_dds(std::span<const std::uint8_t> bytes) {
    auto t = read_dds_header(bytes);
    if (!t) return t;
    // The start can't pass the end: a successful header read proved 128 bytes, or 148 if dx10 is
    // set. A file that ends right there gives empty data.
    const auto start = header_bytes(*t);
    t->data.assign(bytes.begin() + std::ptrdiff_t(start), bytes.end());
    return t;
}

DxgiFormat dds_format(const DdsTexture& t) {
    using F = DxgiFormat;
    // The extension wins over the legacy pixel format, which is not looked at when dx10 is set.
    if (t.dx10) {
        switch (t.dx10->dxgi_format) {
        // These numbers are the enumerators of DxgiFormat, so the cast is exact. A format added to
        // the enum needs its case here too, or it comes out as unknown.
        case 28:
        case 29:
        case 30:
        case 31:
        case 71:
        case 72:
        case 74:
        case 75:
        case 77:
        case 78:
        case 80:
        case 81:
        case 83:
        case 84:
        case 87:
        case 91:
        case 95:
        case 96:
        case 98:
        case 99:
            return F(t.dx10->dxgi_format);
        // The typeless and alternative members of a family decode like their plain twin.
        case 27:
            return F::r8g8b8a8_unorm;
        case 70:
            return F::bc1_unorm;
        case 73:
            return F::bc2_unorm;
        case 76:
            return F::bc3_unorm;
        case 79:
            return F::bc4_unorm;
        case 82:
            return F::bc5_unorm;
        case 90:
            return F::b8g8r8a8_unorm;
        case 94:
            return F::bc6h_uf16;
        case 97:
            return F::bc7_unorm;
        default:
            return F::unknown;
        }
    }
    const DdsHeader& h = t.header;
    if (h.pf_flags & kPfFourcc) {
        switch (h.pf_fourcc) {
        case dds_fourcc("DXT1"):
            return F::bc1_unorm;
        // DXT2 and DXT4 are the premultiplied-alpha twins of DXT3 and DXT5 with the same block
        // layout, so the result no longer tells whether alpha was premultiplied.
        case dds_fourcc("DXT2"):
        case dds_fourcc("DXT3"):
            return F::bc2_unorm;
        case dds_fourcc("DXT4"):
        case dds_fourcc("DXT5"):
            return F::bc3_unorm;
        case dds_fourcc("ATI1"):
        case dds_fourcc("BC4U"):
            return F::bc4_unorm;
        case dds_fourcc("BC4S"):
            return F::bc4_snorm;
        case dds_fourcc("ATI2"):
        case dds_fourcc("BC5U"):
            return F::bc5_unorm;
        case dds_fourcc("BC5S"):
            return F::bc5_snorm;
        default:
            return F::unknown;
        }
    }
    // The masks apply to the little-endian pixel value: a red mask of 0xFF means red is the first
    // byte in memory (RGBA), 0xFF0000 means it is the third (BGRA). Pixels without the full alpha
    // mask stay unknown.
    if ((h.pf_flags & kPfRgb) && h.pf_rgb_bit_count == 32 && h.pf_a_mask == 0xFF000000u &&
        h.pf_g_mask == 0xFF00u) {
        if (h.pf_r_mask == 0xFFu && h.pf_b_mask == 0xFF0000u) return F::r8g8b8a8_unorm;
        if (h.pf_r_mask == 0xFF0000u && h.pf_b_mask == 0xFFu) return F::b8g8r8a8_unorm;
    }
    return F::unknown;
}

std::uint32_t dds_mip_count(const DdsTexture& t) {
    if (!(t.header.flags & kFlagMipCount) || t.header.mip_map_count == 0) return 1;
    return t.header.mip_map_count;
}

bool dds_is_two_dimensional(const DdsTexture& t) {
    // A depth of 0 or 1 both count as flat, since the field may be unset in a plain 2D texture.
    if (t.header.depth >= 2 || (t.header.caps2 & (kCaps2Cubemap | kCaps2Volume))) return false;
    if (t.dx10) {
        if (t.dx10->array_size >= 2 || (t.dx10->misc_flag & kMiscTextureCube)) return false;
        // 3 is Direct3D's resource dimension for 2D textures, so this also turns away 1D ones.
        if (t.dx10->resource_dimension != 3) return false;
    }
    return true;
}

// Field order must mirror read_dds_header. The extension follows from t.dx10 alone, so the caller
// has to keep pf_flags and pf_fourcc in step with it: without the DX10 FourCC, a reader would take
// those 20 bytes for pixels.
std::vector<std::uint8_t> serialize_dds(const DdsTexture& t) {
    std::vector<std::uint8_t> out;
    out.reserve(header_bytes(t) + t.data.size());
    const DdsHeader& h = t.header;
    store32(out, kMagic);
    for (auto v : {h.size, h.flags, h.height, h.width, h.pitch_or_linear_size, h.depth, h.mip_map_count})
        store32(out, v);
    for (auto v : h.reserved1)
        store32(out, v);
    for (auto v : {h.pf_size, h.pf_flags, h.pf_fourcc, h.pf_rgb_bit_count, h.pf_r_mask, h.pf_g_mask,
                   h.pf_b_mask, h.pf_a_mask, h.caps, h.caps2, h.caps3, h.caps4, h.reserved2})
        store32(out, v);
    if (t.dx10) {
        const auto& x = *t.dx10;
        for (auto v : {x.dxgi_format, x.resource_dimension, x.misc_flag, x.array_size, x.misc_flags2})
            store32(out, v);
    }
    out.insert(out.end(), t.data.begin(), t.data.end());
    return out;
}

std::vector<std::uint8_t> serialize_dds(DdsTexture&& t) {
    auto data = std::move(t.data);
    t.data.clear();
    // A named rvalue reference is an lvalue, so this calls the const overload and not itself. With
    // t.data emptied it yields just the 128 or 148 header bytes. The caller's texture is left
    // without data.
    const auto head = serialize_dds(t);
    data.insert(data.begin(), head.begin(), head.end());
    return data;
}

Result<void> write_dds_file(const DdsTexture& t,
                            const std::function<Result<void>(std::span<const std::uint8_t>)>& write) {
    // The serialised bytes are a temporary that lives until write returns, so write must not keep
    // the span.
    return write(serialize_dds(t));
}

} // namespace zz::textures
