// BC7: the decoder for all eight modes, and a fast encoder (bc7_encode.inc, compiled for
// SSE2 and for AVX2). A block of one colour is written exactly in mode 5; an opaque block
// fits mode 6 and tries mode 1 (two subsets) where mode 6 fits badly; a block with alpha
// tries modes 6, 5 and 4 and, where none fits closely, mode 7. Two-subset partitions are
// ranked by a cheap estimate of their line-fit error.
#include "textures/bc.hpp"
#include "textures/bc_vector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace zz::textures::bc {

namespace {

// Subset of each texel, two bits per texel (texel 0 in the lowest bits).
constexpr std::uint32_t kPartitions2[64] = {
    0x50505050, 0x40404040, 0x54545454, 0x54505040, 0x50404000, 0x55545450, 0x55545040, 0x54504000,
    0x50400000, 0x55555450, 0x55544000, 0x54400000, 0x55555440, 0x55550000, 0x55555500, 0x55000000,
    0x55150100, 0x00004054, 0x15010000, 0x00405054, 0x00004050, 0x15050100, 0x05010000, 0x40505054,
    0x00404050, 0x05010100, 0x14141414, 0x05141450, 0x01155440, 0x00555500, 0x15014054, 0x05414150,
    0x44444444, 0x55005500, 0x11441144, 0x05055050, 0x05500550, 0x11114444, 0x41144114, 0x44111144,
    0x15055054, 0x01055040, 0x05041050, 0x05455150, 0x14414114, 0x50050550, 0x41411414, 0x00141400,
    0x00041504, 0x00105410, 0x10541000, 0x04150400, 0x50410514, 0x41051450, 0x05415014, 0x14054150,
    0x41050514, 0x41505014, 0x40011554, 0x54150140, 0x50505500, 0x00555050, 0x15151010, 0x54540404,
};
constexpr std::uint32_t kPartitions3[64] = {
    0xaa685050, 0x6a5a5040, 0x5a5a4200, 0x5450a0a8, 0xa5a50000, 0xa0a05050, 0x5555a0a0, 0x5a5a5050,
    0xaa550000, 0xaa555500, 0xaaaa5500, 0x90909090, 0x94949494, 0xa4a4a4a4, 0xa9a59450, 0x2a0a4250,
    0xa5945040, 0x0a425054, 0xa5a5a500, 0x55a0a0a0, 0xa8a85454, 0x6a6a4040, 0xa4a45000, 0x1a1a0500,
    0x0050a4a4, 0xaaa59090, 0x14696914, 0x69691400, 0xa08585a0, 0xaa821414, 0x50a4a450, 0x6a5a0200,
    0xa9a58000, 0x5090a0a8, 0xa8a09050, 0x24242424, 0x00aa5500, 0x24924924, 0x24499224, 0x50a50a50,
    0x500aa550, 0xaaaa4444, 0x66660000, 0xa5a0a5a0, 0x50a050a0, 0x69286928, 0x44aaaa44, 0x66666600,
    0xaa444444, 0x54a854a8, 0x95809580, 0x96969600, 0xa85454a8, 0x80959580, 0xaa141414, 0x96960000,
    0xaaaa1414, 0xa05050a0, 0xa0a5a5a0, 0x96000000, 0x40804080, 0xa9a8a9a8, 0xaaaaaa44, 0x2a4a5254,
};

// The texel that carries the implicit top index bit of subset 1 (two subsets) and
// of subsets 1 and 2 (three subsets); subset 0 always has texel 0.
constexpr std::uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                       15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                       15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                       6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};
constexpr std::uint8_t kAnchor3a[64] = {3, 3,  15, 15, 8, 3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
                                        3, 3,  8,  15, 3, 3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
                                        8, 15, 3,  5,  6, 10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
                                        3, 15, 5,  5,  5, 8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3};
constexpr std::uint8_t kAnchor3b[64] = {15, 8, 8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                        15, 8, 15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                        15, 3, 15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                        15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

constexpr int kWeights2[4] = {0, 21, 43, 64};
constexpr int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const int* weights(int bits) {
    return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

struct ModeInfo {
    int subsets, partition_bits, rotation_bits, selector_bits, colour_bits, alpha_bits, endpoint_pbits,
        shared_pbits, index_bits, index2_bits;
};

constexpr ModeInfo kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

int subset_of(int subsets, int partition, int texel) {
    if (subsets == 1) return 0;
    const std::uint32_t map = subsets == 2 ? kPartitions2[partition] : kPartitions3[partition];
    return int((map >> (2 * texel)) & 3);
}

bool is_anchor(int subsets, int partition, int texel) {
    if (texel == 0) return true;
    if (subsets == 2) return texel == kAnchor2[partition];
    if (subsets == 3) return texel == kAnchor3a[partition] || texel == kAnchor3b[partition];
    return false;
}

class BitReader {
  public:
    explicit BitReader(const std::uint8_t* block) {
        for (int i = 0; i < 8; ++i) {
            lo_ |= std::uint64_t(block[i]) << (8 * i);
            hi_ |= std::uint64_t(block[8 + i]) << (8 * i);
        }
    }
    int read(int bits) {
        if (bits == 0) return 0;
        std::uint64_t v;
        if (pos_ >= 64) {
            v = hi_ >> (pos_ - 64);
        } else {
            v = lo_ >> pos_;
            if (pos_ + bits > 64) v |= hi_ << (64 - pos_);
        }
        pos_ += bits;
        return int(v & ((1u << bits) - 1));
    }

  private:
    std::uint64_t lo_ = 0, hi_ = 0;
    int pos_ = 0;
};

class BitWriter {
  public:
    void write(std::uint32_t v, int bits) {
        if (bits == 0) return;
        const std::uint64_t x = v & ((std::uint64_t(1) << bits) - 1);
        if (pos_ >= 64) {
            hi_ |= x << (pos_ - 64);
        } else {
            lo_ |= x << pos_;
            if (pos_ + bits > 64) hi_ |= x >> (64 - pos_);
        }
        pos_ += bits;
    }
    void store(std::uint8_t* block) const {
        for (int i = 0; i < 8; ++i) {
            block[i] = std::uint8_t(lo_ >> (8 * i));
            block[8 + i] = std::uint8_t(hi_ >> (8 * i));
        }
    }

  private:
    std::uint64_t lo_ = 0, hi_ = 0;
    int pos_ = 0;
};

// A code of `bits` bits widened to eight by repeating its top bits.
constexpr int expand(int code, int bits) {
    code <<= 8 - bits;
    return code | (code >> bits);
}

constexpr int interpolate(int e0, int e1, int w) {
    return ((64 - w) * e0 + w * e1 + 32) >> 6;
}

// The value a code of `bits` bits decodes to, with its p-bit `p` below it (none when p < 0).
constexpr int decoded_code(int code, int bits, int p) {
    return p >= 0 ? expand(code << 1 | p, bits + 1) : expand(code, bits);
}

// For each precision the encoder quantises to (code bits 1..7, and a p-bit or none), the
// nearest code to every value x in [0, 255], looked up by ⌊2x⌋: the decoded values are
// whole numbers, so the half-way points between two codes lie on multiples of one half.
// A value exactly half-way takes the lower code.
struct NearestCodes {
    std::uint8_t code[8][3][511] = {}; // [bits][p + 1][⌊2x⌋]
    std::uint8_t tie[8][3][511] = {};  // 1 where ⌊2x⌋ / 2 is the half-way point below that code
    constexpr NearestCodes() {
        for (int bits = 1; bits < 8; ++bits)
            for (int p = -1; p <= 1; ++p) {
                int c = 0;
                for (int j = 0; j < 511; ++j) {
                    // The codes rise with x: move on while the next one is nearer to twice x.
                    // 2x + 1/2 lies inside the half unit, never half-way between two codes.
                    const int x4 = 2 * j + 1; // four times x + 1/4
                    while (c + 1 < 1 << bits) {
                        const int here = 4 * decoded_code(c, bits, p) - x4;
                        const int next = 4 * decoded_code(c + 1, bits, p) - x4;
                        if ((next < 0 ? -next : next) >= (here < 0 ? -here : here)) break;
                        ++c;
                    }
                    code[bits][p + 1][j] = std::uint8_t(c);
                    tie[bits][p + 1][j] =
                        c > 0 && decoded_code(c - 1, bits, p) + decoded_code(c, bits, p) == j ? 1 : 0;
                }
            }
    }
};

constexpr NearestCodes kNearestCodes;

// For every 8-bit value, two 7-bit codes of mode 5's colour whose first third (weight
// 21 of 64) decodes to it exactly: a block of one colour is exact in mode 5 with every
// colour index 1 and alpha an end of its own.
struct OneColourCodes {
    std::uint8_t lo[256] = {}, hi[256] = {};
    constexpr OneColourCodes() {
        bool found[256] = {};
        for (int c0 = 0; c0 < 128; ++c0)
            for (int c1 = 0; c1 < 128; ++c1) {
                const int v = interpolate(decoded_code(c0, 7, -1), decoded_code(c1, 7, -1), 21);
                if (found[v]) continue;
                found[v] = true, lo[v] = std::uint8_t(c0), hi[v] = std::uint8_t(c1);
            }
    }
};

constexpr OneColourCodes kOneColourCodes;

} // namespace

void decode_bc7(const std::uint8_t* block, std::uint8_t texels[64]) {
    if (block[0] == 0) { // no mode bit: a reserved block decodes to transparent black
        std::memset(texels, 0, 64);
        return;
    }
    const int mode = std::countr_zero(unsigned(block[0]));
    const ModeInfo& m = kModes[mode];
    BitReader in(block);
    in.read(mode + 1);
    const int partition = in.read(m.partition_bits);
    const int rotation = in.read(m.rotation_bits);
    const int selector = in.read(m.selector_bits);
    const int ends = 2 * m.subsets;
    int ep[6][4];
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < ends; ++e)
            ep[e][c] = in.read(m.colour_bits);
    for (int e = 0; e < ends; ++e)
        ep[e][3] = m.alpha_bits ? in.read(m.alpha_bits) : 0;
    int colour_bits = m.colour_bits, alpha_bits = m.alpha_bits;
    if (m.endpoint_pbits || m.shared_pbits) {
        int p[6];
        if (m.endpoint_pbits) {
            for (int e = 0; e < ends; ++e)
                p[e] = in.read(1);
        } else {
            for (int s = 0; s < m.subsets; ++s)
                p[2 * s] = p[2 * s + 1] = in.read(1);
        }
        for (int e = 0; e < ends; ++e)
            for (int c = 0; c < 4; ++c)
                ep[e][c] = ep[e][c] << 1 | p[e];
        ++colour_bits;
        if (alpha_bits) ++alpha_bits;
    }
    for (int e = 0; e < ends; ++e) {
        for (int c = 0; c < 3; ++c)
            ep[e][c] = expand(ep[e][c], colour_bits);
        ep[e][3] = alpha_bits ? expand(ep[e][3], alpha_bits) : 255;
    }
    int index[16], index2[16];
    for (int i = 0; i < 16; ++i)
        index[i] = in.read(m.index_bits - (is_anchor(m.subsets, partition, i) ? 1 : 0));
    for (int i = 0; i < 16; ++i)
        index2[i] = m.index2_bits ? in.read(m.index2_bits - (i == 0 ? 1 : 0)) : 0;
    const int* wc = weights(m.index_bits);
    const int* wa = wc;
    const int* ic = index;
    const int* ia = index;
    if (m.index2_bits) {
        wa = weights(m.index2_bits);
        ia = index2;
        if (selector) {
            std::swap(wc, wa);
            std::swap(ic, ia);
        }
    }
    for (int i = 0; i < 16; ++i) {
        const int s = subset_of(m.subsets, partition, i);
        const int* e0 = ep[2 * s];
        const int* e1 = ep[2 * s + 1];
        std::uint8_t* t = texels + i * 4;
        for (int c = 0; c < 3; ++c)
            t[c] = std::uint8_t(interpolate(e0[c], e1[c], wc[ic[i]]));
        t[3] = std::uint8_t(interpolate(e0[3], e1[3], wa[ia[i]]));
        if (rotation) std::swap(t[3], t[rotation - 1]);
    }
}

// The encoder, compiled twice: for the SSE2 of every x86-64 processor and for AVX2,
// chosen at run time. Neither uses fused multiply-adds, and the loops keep the order
// of every float sum, so both give the same bytes.
namespace baseline {
#include "textures/bc7_encode.inc"
} // namespace baseline

#if defined(ZZ_BC_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "textures/bc7_encode.inc"
} // namespace avx2
#pragma GCC pop_options
#endif

void encode_bc7(const std::uint8_t texels[64], std::uint8_t* block) {
#if defined(ZZ_BC_AVX2)
    if (wide_vectors()) {
        avx2::encode_block(texels, block);
        return;
    }
#endif
    baseline::encode_block(texels, block);
}

namespace {

// BC6H: where each header bit of a mode goes. Two characters per bit: the field
// (m mode, d shape; R G B first endpoint, r g b second endpoint of region 0;
// X Y Z and x y z the same for region 1) and the bit of that field in hex.
constexpr const char* kBc6Layout[14] = {
    "m0m1Y4Z4z4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3r4y4Y0Y1Y2Y3g0g1g2g3g4z0y0"
    "y1y2y3b0b1b2b3b4z1Z0Z1Z2Z3X0X1X2X3X4z2x0x1x2x3x4z3d0d1d2d3d4",
    "m0m1Y5y4y5R0R1R2R3R4R5R6z0z1Z4G0G1G2G3G4G5G6Z5z2Y4B0B1B2B3B4B5B6z3z5z4r0r1r2r3r4r5Y0Y1Y2Y3g0g1g2g3g4g5y0"
    "y1y2y3b0b1b2b3b4b5Z0Z1Z2Z3X0X1X2X3X4X5x0x1x2x3x4x5d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3r4RaY0Y1Y2Y3g0g1g2g3Gaz0y0"
    "y1y2y3b0b1b2b3Baz1Z0Z1Z2Z3X0X1X2X3X4z2x0x1x2x3x4z3d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3Ray4Y0Y1Y2Y3g0g1g2g3g4Gay0"
    "y1y2y3b0b1b2b3Baz1Z0Z1Z2Z3X0X1X2X3z0z2x0x1x2x3Y4z3d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3RaZ4Y0Y1Y2Y3g0g1g2g3Gaz0y0"
    "y1y2y3b0b1b2b3b4BaZ0Z1Z2Z3X0X1X2X3z1z2x0x1x2x3z4z3d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8Z4G0G1G2G3G4G5G6G7G8Y4B0B1B2B3B4B5B6B7B8z4r0r1r2r3r4y4Y0Y1Y2Y3g0g1g2g3g4z0y0"
    "y1y2y3b0b1b2b3b4z1Z0Z1Z2Z3X0X1X2X3X4z2x0x1x2x3x4z3d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7y4Z4G0G1G2G3G4G5G6G7z2Y4B0B1B2B3B4B5B6B7z3z4r0r1r2r3r4r5Y0Y1Y2Y3g0g1g2g3g4z0y0"
    "y1y2y3b0b1b2b3b4z1Z0Z1Z2Z3X0X1X2X3X4X5x0x1x2x3x4x5d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7z0Z4G0G1G2G3G4G5G6G7Y5Y4B0B1B2B3B4B5B6B7y5z4r0r1r2r3r4y4Y0Y1Y2Y3g0g1g2g3g4g5y0"
    "y1y2y3b0b1b2b3b4z1Z0Z1Z2Z3X0X1X2X3X4z2x0x1x2x3x4z3d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7z1Z4G0G1G2G3G4G5G6G7Z5Y4B0B1B2B3B4B5B6B7z5z4r0r1r2r3r4y4Y0Y1Y2Y3g0g1g2g3g4z0y0"
    "y1y2y3b0b1b2b3b4b5Z0Z1Z2Z3X0X1X2X3X4z2x0x1x2x3x4z3d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5y4z0z1Z4G0G1G2G3G4G5Y5Z5z2Y4B0B1B2B3B4B5y5z3z5z4r0r1r2r3r4r5Y0Y1Y2Y3g0g1g2g3g4g5y0"
    "y1y2y3b0b1b2b3b4b5Z0Z1Z2Z3X0X1X2X3X4X5x0x1x2x3x4x5d0d1d2d3d4",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3r4r5r6r7r8r9g0g1g2g3g4g5g6"
    "g7g8g9b0b1b2b3b4b5b6b7b8b9",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3r4r5r6r7r8Rag0g1g2g3g4g5g6"
    "g7g8Gab0b1b2b3b4b5b6b7b8Ba",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3r4r5r6r7RbRag0g1g2g3g4g5g6"
    "g7GbGab0b1b2b3b4b5b6b7BbBa",
    "m0m1m2m3m4R0R1R2R3R4R5R6R7R8R9G0G1G2G3G4G5G6G7G8G9B0B1B2B3B4B5B6B7B8B9r0r1r2r3RfReRdRcRbRag0g1g2g3GfGeGd"
    "GcGbGab0b1b2b3BfBeBdBcBbBa",
};

struct Bc6Mode {
    int code;      // the mode field's value
    int regions;   // 1 or 2
    bool deltas;   // endpoints other than the first are stored as differences
    int base_bits; // precision of the first endpoint
    int delta_bits[3];
};

constexpr Bc6Mode kBc6Modes[14] = {
    {0x00, 2, true, 10, {5, 5, 5}}, {0x01, 2, true, 7, {6, 6, 6}},      {0x02, 2, true, 11, {5, 4, 4}},
    {0x06, 2, true, 11, {4, 5, 4}}, {0x0a, 2, true, 11, {4, 4, 5}},     {0x0e, 2, true, 9, {5, 5, 5}},
    {0x12, 2, true, 8, {6, 5, 5}},  {0x16, 2, true, 8, {5, 6, 5}},      {0x1a, 2, true, 8, {5, 5, 6}},
    {0x1e, 2, false, 6, {6, 6, 6}}, {0x03, 1, false, 10, {10, 10, 10}}, {0x07, 1, true, 11, {9, 9, 9}},
    {0x0b, 1, true, 12, {8, 8, 8}}, {0x0f, 1, true, 16, {4, 4, 4}},
};

int sign_extend(int v, int bits) {
    return (v & (1 << (bits - 1))) ? v - (1 << bits) : v;
}

int unquantize(int v, int bits, bool is_signed) {
    if (is_signed) {
        if (bits >= 16) return v;
        const bool negative = v < 0;
        const int m = negative ? -v : v;
        int u;
        if (m == 0)
            u = 0;
        else if (m >= (1 << (bits - 1)) - 1)
            u = 0x7FFF;
        else
            u = ((m << 15) + 0x4000) >> (bits - 1);
        return negative ? -u : u;
    }
    if (bits >= 15) return v;
    if (v == 0) return 0;
    if (v == (1 << bits) - 1) return 0xFFFF;
    return ((v << 16) + 0x8000) >> bits;
}

float half_bits_to_float(unsigned h) {
    const int exp = int((h >> 10) & 31), man = int(h & 1023);
    float v;
    if (exp == 0)
        v = std::ldexp(float(man), -24);
    else if (exp == 31)
        v = 65504.0f; // the format stores no infinities or NaNs
    else
        v = std::ldexp(float(man | 1024), exp - 25);
    return (h & 0x8000) ? -v : v;
}

// The interpolated value as the half-float bits it stands for.
float finish(int v, bool is_signed) {
    if (is_signed)
        return half_bits_to_float(v < 0 ? 0x8000u | unsigned((-v * 31) >> 5) : unsigned((v * 31) >> 5));
    return half_bits_to_float(unsigned((v * 31) >> 6));
}

} // namespace

void decode_bc6h(const std::uint8_t* block, float rgb[48], bool is_signed) {
    BitReader in(block);
    int code = in.read(2);
    if (code > 1) code |= in.read(3) << 2;
    int mode = -1;
    for (int m = 0; m < 14; ++m)
        if (kBc6Modes[m].code == code) mode = m;
    if (mode < 0) { // reserved modes decode to black
        for (int i = 0; i < 48; ++i)
            rgb[i] = 0.0f;
        return;
    }
    const Bc6Mode& m = kBc6Modes[mode];
    const int header_bits = m.regions == 2 ? 82 : 65;
    // e[endpoint][channel]: endpoints 0, 1 of region 0, then 2, 3 of region 1.
    int e[4][3] = {}, shape = 0;
    const char* layout = kBc6Layout[mode];
    BitReader fields(block);
    for (int pos = 0; pos < header_bits; ++pos) {
        const int bit = fields.read(1);
        const char f = layout[2 * pos];
        const int at =
            layout[2 * pos + 1] <= '9' ? layout[2 * pos + 1] - '0' : layout[2 * pos + 1] - 'a' + 10;
        if (f == 'm' || !bit) continue;
        if (f == 'd') {
            shape |= 1 << at;
            continue;
        }
        static constexpr char kNames[] = "RGBrgbXYZxyz";
        const int k = int(std::strchr(kNames, f) - kNames);
        e[k / 3][k % 3] |= 1 << at;
    }
    in.read(header_bits - (code > 1 ? 5 : 2));
    const int ends = 2 * m.regions;
    for (int c = 0; c < 3; ++c) {
        if (is_signed) e[0][c] = sign_extend(e[0][c], m.base_bits);
        for (int k = 1; k < ends; ++k) {
            if (m.deltas || is_signed) e[k][c] = sign_extend(e[k][c], m.delta_bits[c]);
            if (m.deltas) {
                e[k][c] = (e[0][c] + e[k][c]) & ((1 << m.base_bits) - 1);
                if (is_signed) e[k][c] = sign_extend(e[k][c], m.base_bits);
            }
        }
        for (int k = 0; k < ends; ++k)
            e[k][c] = unquantize(e[k][c], m.base_bits, is_signed);
    }
    const int index_bits = m.regions == 2 ? 3 : 4;
    const int* w = weights(index_bits);
    for (int i = 0; i < 16; ++i) {
        const int region = m.regions == 2 ? int((kPartitions2[shape] >> (2 * i)) & 3) : 0;
        const bool anchor = i == 0 || (m.regions == 2 && i == kAnchor2[shape]);
        const int idx = in.read(index_bits - (anchor ? 1 : 0));
        for (int c = 0; c < 3; ++c) {
            const int a = e[2 * region][c], b = e[2 * region + 1][c];
            rgb[i * 3 + c] = finish((a * (64 - w[idx]) + b * w[idx] + 32) >> 6, is_signed);
        }
    }
}

} // namespace zz::textures::bc
