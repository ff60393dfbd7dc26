/*
 * Converts between DDS texture data and plain RGBA8 images, one mip level at a time. The format is
 * first reduced to a Layout, which then drives the sizes, the block dispatch and the channel
 * fix-ups. Decoding validates the header and data length, then walks the requested rows of the top
 * level and unpacks each 4×4 block through a 64-byte scratch buffer. Encoding builds the header,
 * sizes one buffer for the whole mip chain and fills it from the largest level down, deriving each
 * smaller level from the uncompressed pixels of the one before. Functions hold no state between
 * calls; errors come back as Result.
 */
#include "textures/codec.hpp"

#include "textures/bc.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace zz::textures {

namespace {

using F = DxgiFormat;

// How the bytes are stored, without the colour space. The trailing s marks the signed variants,
// which share block sizes with their unsigned twins but take a different flag in the bc calls.
enum class Layout { rgba, bgra, rgba_snorm, bc1, bc2, bc3, bc4, bc4s, bc5, bc5s, bc6h, bc6hs, bc7, none };

// An sRGB format shares the layout of its linear twin because the stored bytes are handled alike
// and no gamma conversion happens here. Callers must turn away Layout::none before using the
// result for sizes.
Layout layout_of(DxgiFormat f) {
    switch (f) {
    case F::r8g8b8a8_unorm:
    case F::r8g8b8a8_unorm_srgb:
    case F::r8g8b8a8_uint:
        return Layout::rgba;
    case F::r8g8b8a8_snorm:
        return Layout::rgba_snorm;
    case F::b8g8r8a8_unorm:
    case F::b8g8r8a8_unorm_srgb:
        return Layout::bgra;
    case F::bc1_unorm:
    case F::bc1_unorm_srgb:
        return Layout::bc1;
    case F::bc2_unorm:
    case F::bc2_unorm_srgb:
        return Layout::bc2;
    case F::bc3_unorm:
    case F::bc3_unorm_srgb:
        return Layout::bc3;
    case F::bc4_unorm:
        return Layout::bc4;
    case F::bc4_snorm:
        return Layout::bc4s;
    case F::bc5_unorm:
        return Layout::bc5;
    case F::bc5_snorm:
        return Layout::bc5s;
    case F::bc6h_uf16:
        return Layout::bc6h;
    case F::bc6h_sf16:
        return Layout::bc6hs;
    case F::bc7_unorm:
    case F::bc7_unorm_srgb:
        return Layout::bc7;
    default:
        return Layout::none;
    }
}

// Layout::none also yields true here, so this test does not replace the check for an unsupported
// format.
bool is_block(Layout l) {
    return l != Layout::rgba && l != Layout::bgra && l != Layout::rgba_snorm;
}

std::size_t block_bytes(Layout l) {
    return (l == Layout::bc1 || l == Layout::bc4 || l == Layout::bc4s) ? 8 : 16;
}

// Sides above this are refused before any size is computed: no DDS reader goes beyond
// 16384, and the products below stay far from overflowing.
constexpr std::uint32_t kMaxSide = 65536;

// Sides of a block layout round up to whole blocks: a 5×3 level in bc1 takes 2 × 1 blocks of 8
// bytes, so 16. Widening to size_t before adding or multiplying keeps the arithmetic out of 32
// bits.
std::size_t level_bytes(Layout l, std::uint32_t w, std::uint32_t h) {
    if (!is_block(l)) return std::size_t(w) * h * 4;
    return ((std::size_t(w) + 3) / 4) * ((std::size_t(h) + 3) / 4) * block_bytes(l);
}

// Blue of a two-channel normal map, rebuilt from its unit length.
std::uint8_t normal_z(std::uint8_t x, std::uint8_t y) {
    const double nx = x / 127.5 - 1.0, ny = y / 127.5 - 1.0;
    // Quantised or filtered inputs can lie outside the unit circle; the max keeps the square root
    // real. For x = y = 255 the sum is 1 - 1 - 1 = -1, which becomes 0 and gives a blue of 128.
    const double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
    return std::uint8_t(std::lround((nz + 1.0) * 127.5));
}

// Writes 16 RGBA8 texels row by row, whatever channels the block holds. The input must offer
// block_bytes(l) readable bytes.
void decode_block(Layout l, const std::uint8_t* in, std::uint8_t texels[64]) {
    switch (l) {
    case Layout::bc1:
        bc::decode_bc1(in, texels);
        return;
    case Layout::bc2:
        bc::decode_bc2(in, texels);
        return;
    case Layout::bc3:
        bc::decode_bc3(in, texels);
        return;
    case Layout::bc7:
        bc::decode_bc7(in, texels);
        return;
    case Layout::bc4:
    case Layout::bc4s: {
        std::uint8_t v[16];
        bc::decode_bc4_channel(in, v, l == Layout::bc4s);
        // The single channel is spread over red, green and blue, so the image shows as opaque
        // grey.
        for (int i = 0; i < 16; ++i) {
            texels[i * 4] = texels[i * 4 + 1] = texels[i * 4 + 2] = v[i];
            texels[i * 4 + 3] = 255;
        }
        return;
    }
    case Layout::bc5:
    case Layout::bc5s: {
        std::uint8_t r[16], g[16];
        bc::decode_bc4_channel(in, r, l == Layout::bc5s);
        // The block is two independent 8-byte channel blocks, red first and then green.
        bc::decode_bc4_channel(in + 8, g, l == Layout::bc5s);
        for (int i = 0; i < 16; ++i) {
            texels[i * 4] = r[i];
            texels[i * 4 + 1] = g[i];
            texels[i * 4 + 2] = normal_z(r[i], g[i]);
            texels[i * 4 + 3] = 255;
        }
        return;
    }
    case Layout::bc6h:
    case Layout::bc6hs: {
        float rgb[48];
        bc::decode_bc6h(in, rgb, l == Layout::bc6hs);
        for (int i = 0; i < 16; ++i) {
            // Values above 1 are cut off rather than tone-mapped, and negative ones become 0. In
            // between the scale is linear with rounding: 0.5 gives 127.5 and is stored as 128.
            for (int c = 0; c < 3; ++c)
                texels[i * 4 + c] =
                    std::uint8_t(std::lround(std::clamp(rgb[i * 3 + c], 0.0f, 1.0f) * 255.0f));
            texels[i * 4 + 3] = 255;
        }
        return;
    }
    default:
        std::memset(texels, 0, 64);
        return;
    }
}

// Layouts without a case leave the output untouched, so encode_texture refuses bc2 and both bc6h
// layouts before any block gets here.
void encode_block(Layout l, const std::uint8_t texels[64], std::uint8_t* out) {
    switch (l) {
    case Layout::bc1:
        bc::encode_bc1(texels, out, true);
        return;
    case Layout::bc3:
        bc::encode_bc3(texels, out);
        return;
    case Layout::bc4:
        bc::encode_bc4_channel(texels, 4, out, false);
        return;
    case Layout::bc4s:
        bc::encode_bc4_channel(texels, 4, out, true);
        return;
    case Layout::bc5:
    case Layout::bc5s:
        bc::encode_bc4_channel(texels, 4, out, l == Layout::bc5s);
        // Starting one byte later with the same step of 4 picks green instead of red. Blue and
        // alpha are not stored; decode_block rebuilds blue from the other two.
        bc::encode_bc4_channel(texels + 1, 4, out + 8, l == Layout::bc5s);
        return;
    case Layout::bc7:
        bc::encode_bc7(texels, out);
        return;
    default:
        return;
    }
}

// One level's bytes as the file stores them.
void encode_level(Layout l, const Image& img, std::uint8_t* out) {
    const std::uint32_t w = img.width, h = img.height;
    if (!is_block(l)) {
        const std::size_t n = std::size_t(w) * h;
        // The length comes from the sides, not from the vector, because encode_texture accepts an
        // image whose buffer is longer than needed.
        std::memcpy(out, img.rgba.data(), n * 4);
        if (l == Layout::bgra)
            for (std::size_t i = 0; i < n; ++i)
                std::swap(out[i * 4], out[i * 4 + 2]);
        if (l == Layout::rgba_snorm)
            for (std::size_t i = 0; i < n * 4; ++i)
                out[i] = std::uint8_t(bc::unorm_to_snorm(out[i]) & 0xFF);
        return;
    }
    const std::size_t bb = block_bytes(l);
    std::uint8_t texels[64];
    for (std::uint32_t by = 0; by < (h + 3) / 4; ++by) {
        for (std::uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
            // Blocks wholly inside the image copy four 16-byte rows; the clamped loop below would
            // give the same texels one at a time.
            if (bx * 4 + 4 <= w && by * 4 + 4 <= h) {
                for (std::uint32_t j = 0; j < 4; ++j)
                    std::memcpy(texels + j * 16, img.rgba.data() + (std::size_t(by * 4 + j) * w + bx * 4) * 4, 16);
                encode_block(l, texels, out);
                out += bb;
                continue;
            }
            // Edge blocks repeat the last row and column.
            for (std::uint32_t j = 0; j < 4; ++j) {
                const std::uint32_t y = std::min(by * 4 + j, h - 1);
                for (std::uint32_t i = 0; i < 4; ++i) {
                    // With w = 5 the second block covers x = 4 to 7, and each of these clamps to
                    // 4. Both sides must be nonzero, or the subtraction would wrap.
                    const std::uint32_t x = std::min(bx * 4 + i, w - 1);
                    std::memcpy(texels + (j * 4 + i) * 4, img.rgba.data() + (std::size_t(y) * w + x) * 4, 4);
                }
            }
            encode_block(l, texels, out);
            out += bb;
        }
    }
}

// The next smaller mip level: a 2×2 box where the sides halve exactly, else a tent filter.
Image next_level(const Image& in) {
    const std::uint32_t w = std::max(1u, in.width / 2), h = std::max(1u, in.height / 2);
    // A side of 1 counts as exact because it stays 1. A 5×4 image does not qualify, since halving
    // 5 drops a column, so it goes through the resize to 2×2.
    const bool exact = (in.width == 1 || in.width % 2 == 0) && (in.height == 1 || in.height % 2 == 0);
    if (!exact) return resize_image(in, w, h, ResizeFilter::triangle);
    Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    // On a side that is already 1 there is no second texel to average, so the box shrinks to 2×1
    // or 1×2.
    const std::uint32_t sx = in.width > 1 ? 2 : 1, sy = in.height > 1 ? 2 : 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                unsigned sum = 0;
                for (std::uint32_t j = 0; j < sy; ++j)
                    for (std::uint32_t i = 0; i < sx; ++i)
                        sum +=
                            in.rgba[((std::size_t(y) * sy + j) * in.width + x * sx + i) * 4 + std::size_t(c)];
                const unsigned n = sx * sy;
                // Adding n / 2 rounds to nearest: texels 1, 2, 2, 2 sum to 7, and (7 + 2) / 4
                // gives 2. The stored bytes are averaged as they are, without sRGB linearisation
                // or alpha weighting.
                out.rgba[(std::size_t(y) * w + x) * 4 + std::size_t(c)] = std::uint8_t((sum + n / 2) / n);
            }
        }
    }
    return out;
}

// The header of a 2-D texture: legacy pixel formats where the old readers know them, DX10 otherwise.
DdsTexture make_header(DxgiFormat format, Layout l, std::uint32_t w, std::uint32_t h, std::uint32_t mips) {
    constexpr std::uint32_t kCaps = 0x1, kHeight = 0x2, kWidth = 0x4, kPitch = 0x8, kPixelFormat = 0x1000,
                            kMipCount = 0x20000, kLinearSize = 0x80000;
    DdsTexture t;
    DdsHeader& hd = t.header;
    hd.flags = kCaps | kHeight | kWidth | kPixelFormat | kMipCount | (is_block(l) ? kLinearSize : kPitch);
    hd.width = w;
    hd.height = h;
    // Block formats record the byte size of the top level alone, uncompressed ones the bytes of
    // one row.
    hd.pitch_or_linear_size = std::uint32_t(is_block(l) ? level_bytes(l, w, h) : std::size_t(w) * 4);
    hd.mip_map_count = mips;
    hd.caps = 0x1000 | (mips > 1 ? 0x8 | 0x400000 : 0);
    // The switch is on the format and not the layout, so sRGB and signed variants fall to the DX10
    // case, where the exact DXGI number is kept. A legacy code would lose that distinction.
    switch (format) {
    case F::bc1_unorm:
        hd.pf_flags = 0x4, hd.pf_fourcc = dds_fourcc("DXT1");
        break;
    case F::bc3_unorm:
        hd.pf_flags = 0x4, hd.pf_fourcc = dds_fourcc("DXT5");
        break;
    case F::bc4_unorm:
        hd.pf_flags = 0x4, hd.pf_fourcc = dds_fourcc("ATI1");
        break;
    case F::bc5_unorm:
        hd.pf_flags = 0x4, hd.pf_fourcc = dds_fourcc("ATI2");
        break;
    case F::r8g8b8a8_unorm:
    case F::b8g8r8a8_unorm: {
        const bool rgba = format == F::r8g8b8a8_unorm;
        hd.pf_flags = 0x40 | 0x1;
        hd.pf_rgb_bit_count = 32;
        // The masks apply to a little-endian 32-bit pixel, so the first byte in memory is the
        // lowest: red for rgba, blue for bgra.
        hd.pf_r_mask = rgba ? 0xFFu : 0xFF0000u;
        hd.pf_g_mask = 0xFF00u;
        hd.pf_b_mask = rgba ? 0xFF0000u : 0xFFu;
        hd.pf_a_mask = 0xFF000000u;
        break;
    }
    default:
        hd.pf_flags = 0x4;
        hd.pf_fourcc = dds_fourcc("DX10");
        t.dx10 = DdsDx10Header{std::uint32_t(format), 3, 0, 1, 0};
        break;
    }
    return t;
}

// Rows [y, y + rows) of the top level; y is a multiple of 4 for block formats.
Result<void> decode_rows(const DdsTexture& t, std::span<const std::uint8_t> data, std::uint32_t y,
                         std::uint32_t rows, std::uint8_t* out) {
    const Layout l = layout_of(dds_format(t));
    if (l == Layout::none) return fail("DDS-Format wird nicht unterstützt.");
    const std::uint32_t w = t.header.width, h = t.header.height;
    if (w == 0 || h == 0) return fail("DDS-Textur hat keine Größe.");
    if (w > kMaxSide || h > kMaxSide) return fail("DDS-Textur ist zu groß.");
    // The data must hold the complete top level even when few rows are wanted, so the offsets
    // below stay in range. The side limit has to be checked before this size is computed.
    if (data.size() < level_bytes(l, w, h)) return fail("DDS-Daten sind zu kurz.");
    if (y >= h || rows == 0) return {};
    // Reached only with y < h, so the subtraction cannot wrap, and y + rows stays at most h from
    // here on.
    rows = std::min(rows, h - y);
    const std::size_t stride = std::size_t(w) * 4;
    if (!is_block(l)) {
        std::memcpy(out, data.data() + std::size_t(y) * stride, rows * stride);
        const std::size_t n = rows * stride;
        if (l == Layout::bgra)
            for (std::size_t i = 0; i < n; i += 4)
                std::swap(out[i], out[i + 2]);
        if (l == Layout::rgba_snorm)
            for (std::size_t i = 0; i < n; ++i)
                out[i] = bc::snorm_to_unorm(std::int8_t(out[i]));
        return {};
    }
    // Only block layouts need this; uncompressed rows have already returned and may start
    // anywhere.
    if (y % 4 != 0) return fail("DDS-Zeilen beginnen nicht an einem Block.");
    const std::size_t bb = block_bytes(l);
    const std::size_t blocks_across = (std::size_t(w) + 3) / 4;
    std::uint8_t texels[64];
    // With y = 4 and rows = 6 this visits block rows 1 and 2, and the inner loop copies only image
    // rows 8 and 9 from the second.
    for (std::uint32_t by = y / 4; by * 4 < y + rows; ++by) {
        const std::uint8_t* in = data.data() + std::size_t(by) * blocks_across * bb;
        for (std::uint32_t bx = 0; bx < blocks_across; ++bx, in += bb) {
            decode_block(l, in, texels);
            // The last block may reach past the right edge: for w = 10 the third block adds 2
            // columns, and its padding texels are dropped.
            const std::uint32_t cols = std::min(4u, w - bx * 4);
            for (std::uint32_t j = 0; j < 4 && by * 4 + j < y + rows; ++j)
                std::memcpy(out + (std::size_t(by * 4 + j - y) * w + bx * 4) * 4, texels + j * 16, cols * 4);
        }
    }
    return {};
}

std::string format_number(DxgiFormat f) {
    return std::to_string(static_cast<std::uint32_t>(f));
}

} // namespace

Result<Image> decode_top_level(const DdsTexture& t) {
    return decode_top_level(t, t.data);
}

Result<Image> decode_top_level(const DdsTexture& header, std::span<const std::uint8_t> data) {
    // These checks repeat those in decode_rows because the image is allocated before that call and
    // its size must be bounded first.
    if (layout_of(dds_format(header)) == Layout::none) return fail("DDS-Format wird nicht unterstützt.");
    const std::uint32_t w = header.header.width, h = header.header.height;
    if (w == 0 || h == 0) return fail("DDS-Textur hat keine Größe.");
    if (w > kMaxSide || h > kMaxSide) return fail("DDS-Textur ist zu groß.");
    Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    if (auto r = decode_rows(header, data, 0, h, img.rgba.data()); !r) return fail(r.error());
    return img;
}

// The caller provides the memory: width × 4 bytes for each row that lies inside the image. A start
// at or below the bottom edge succeeds and writes nothing.
Result<void> decode_top_level_rows(const DdsTexture& t, std::uint32_t y, std::uint32_t rows,
                                   std::uint8_t* out) {
    return decode_rows(t, t.data, y, rows, out);
}

Result<DdsTexture> encode_texture(const Image& top, DxgiFormat format, std::uint32_t mip_levels,
                                  const std::function<bool(const DdsTexture&)>& accept_top) {
    const Layout l = layout_of(format);
    if (l == Layout::none || l == Layout::bc2 || l == Layout::bc6h || l == Layout::bc6hs)
        return fail("Kodieren in DXGI-Format " + format_number(format) + " wird nicht unterstützt.");
    if (top.width == 0 || top.height == 0) return fail("Bild hat keine Größe.");
    if (top.width > kMaxSide || top.height > kMaxSide) return fail("Bild ist zu groß.");
    if (top.rgba.size() < std::size_t(top.width) * top.height * 4) return fail("Bilddaten sind zu kurz.");
    // The bit width of the longer side is the number of halvings down to 1, counting the top:
    // 300×200 gives 9 levels (300, 150, 75, 37, 18, 9, 4, 2, 1). A request for 0 levels becomes 1,
    // and larger ones are cut to the full chain.
    const std::uint32_t full_chain = std::uint32_t(std::bit_width(std::max(top.width, top.height)));
    const std::uint32_t mips = std::clamp(mip_levels, 1u, full_chain);
    DdsTexture t = make_header(format, l, top.width, top.height, mips);
    std::size_t total = 0;
    for (std::uint32_t i = 0, w = top.width, h = top.height; i < mips; ++i) {
        total += level_bytes(l, w, h);
        // This halving must match next_level, or the total would disagree with what the encode
        // loop writes.
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    // Reserving before the resize leaves spare capacity behind the data. The vector must not grow
    // during the loop below, since the write pointer refers into it.
    t.data.reserve(total + kDdsMaxHeaderBytes);
    t.data.resize(total);
    std::uint8_t* out = t.data.data();
    Image level;
    const Image* current = &top;
    for (std::uint32_t i = 0; i < mips; ++i) {
        if (i > 0) {
            // The new image is complete before it replaces the old one, so reading from level
            // while assigning to it is fine. The caller's image is only pointed to, never copied
            // or changed.
            level = next_level(*current);
            current = &level;
        }
        encode_level(l, *current, out);
        out += level_bytes(l, current->width, current->height);
        // At this point the header already states the full mip count and the data has its final
        // size, but the bytes of the smaller levels are still zero.
        if (i == 0 && accept_top && !accept_top(t))
            return fail("Kodierte Textur verfehlt die Qualitätsgrenze.");
    }
    return t;
}

} // namespace zz::textures
