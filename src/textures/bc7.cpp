// BC7: the decoder for all eight modes, and a fast encoder that fits mode 6 to every
// block and tries mode 1 (two subsets) on the blocks mode 6 fits badly, with the
// partitions ranked by a cheap estimate of their line-fit error.
#include "textures/bc.hpp"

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
int expand(int code, int bits) {
    code <<= 8 - bits;
    return code | (code >> bits);
}

int interpolate(int e0, int e1, int w) {
    return ((64 - w) * e0 + w * e1 + 32) >> 6;
}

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

namespace {

// One subset's endpoints: codes as stored, p-bits, and the 8-bit values they decode to.
struct SubsetFit {
    int code[2][4] = {};
    int pbit[2] = {0, 0};
    int value[2][4] = {};
    int indices[16] = {};
    int error = 0;
};

struct Block {
    float px[16][4];
};

// Nearest code of `bits` bits (with p-bit `p`, or none when p < 0) to x; returns the code.
int quantize_channel(float x, int bits, int p, int& decoded) {
    const int top = (1 << bits) - 1;
    if (bits == 7 && p >= 0) { // seven bits and a p-bit are the eight bits as stored
        const int c = std::clamp(int((x - float(p)) * 0.5f + 0.5f), 0, top);
        decoded = c << 1 | p;
        return c;
    }
    if (bits == 8) {
        const int c = std::clamp(int(x + 0.5f), 0, 255);
        decoded = c;
        return c;
    }
    const int n = bits + (p >= 0 ? 1 : 0);
    const float scaled = x * float((1 << n) - 1) / 255.0f;
    const int guess = p >= 0 ? int((scaled - float(p)) * 0.5f + 0.5f) : int(scaled + 0.5f);
    int best_code = 0;
    float best = 1e30f;
    for (int c = std::max(guess - 1, 0); c <= std::min(guess + 1, top); ++c) {
        const int d = expand(p >= 0 ? (c << 1 | p) : c, n);
        const float e = std::abs(float(d) - x);
        if (e < best) best = e, best_code = c, decoded = d;
    }
    return best_code;
}

float quantize_endpoint(const float e[4], const ModeInfo& m, int p, int code[4], int value[4]) {
    float err = 0;
    for (int c = 0; c < 3; ++c) {
        code[c] = quantize_channel(e[c], m.colour_bits, p, value[c]);
        err += (value[c] - e[c]) * (value[c] - e[c]);
    }
    if (m.alpha_bits) {
        code[3] = quantize_channel(e[3], m.alpha_bits, p, value[3]);
        err += (value[3] - e[3]) * (value[3] - e[3]);
    } else {
        code[3] = 0;
        value[3] = 255;
    }
    return err;
}

void quantize_endpoints(const float e[2][4], const ModeInfo& m, SubsetFit& f, int forced_pbit) {
    if (forced_pbit >= 0) {
        for (int k = 0; k < 2; ++k) {
            quantize_endpoint(e[k], m, forced_pbit, f.code[k], f.value[k]);
            f.pbit[k] = forced_pbit;
        }
    } else if (m.endpoint_pbits) {
        for (int k = 0; k < 2; ++k) {
            int code[4], value[4];
            const float e0 = quantize_endpoint(e[k], m, 0, f.code[k], f.value[k]);
            const float e1 = quantize_endpoint(e[k], m, 1, code, value);
            f.pbit[k] = 0;
            if (e1 < e0) {
                std::memcpy(f.code[k], code, sizeof code);
                std::memcpy(f.value[k], value, sizeof value);
                f.pbit[k] = 1;
            }
        }
    } else if (m.shared_pbits) {
        SubsetFit alt;
        const float e0 = quantize_endpoint(e[0], m, 0, f.code[0], f.value[0]) +
                         quantize_endpoint(e[1], m, 0, f.code[1], f.value[1]);
        const float e1 = quantize_endpoint(e[0], m, 1, alt.code[0], alt.value[0]) +
                         quantize_endpoint(e[1], m, 1, alt.code[1], alt.value[1]);
        f.pbit[0] = f.pbit[1] = 0;
        if (e1 < e0) {
            std::memcpy(f.code, alt.code, sizeof f.code);
            std::memcpy(f.value, alt.value, sizeof f.value);
            f.pbit[0] = f.pbit[1] = 1;
        }
    } else {
        quantize_endpoint(e[0], m, -1, f.code[0], f.value[0]);
        quantize_endpoint(e[1], m, -1, f.code[1], f.value[1]);
    }
}

// Indices of the member texels against the quantised endpoints, and the squared error.
// Every texel is computed and the members picked afterwards, so that the loop runs
// without branches; the weight of index k is round(64·k / top), as the format's tables.
template <int channels>
void assign_indices(const Block& b, std::uint16_t members, int index_bits, SubsetFit& f) {
    const int top = (1 << index_bits) - 1;
    float dir[4] = {}, len2 = 0, v0[4] = {};
    for (int c = 0; c < channels; ++c) {
        dir[c] = float(f.value[1][c] - f.value[0][c]);
        v0[c] = float(f.value[0][c]);
        len2 += dir[c] * dir[c];
    }
    const float scale = len2 > 0 ? float(top) / len2 : 0.0f;
    const float wscale = 64.0f / float(top);
    int e0[4] = {}, e1[4] = {};
    for (int c = 0; c < channels; ++c)
        e0[c] = f.value[0][c], e1[c] = f.value[1][c];
    alignas(32) int index[16], error[16];
    for (int i = 0; i < 16; ++i) {
        float t = 0;
        for (int c = 0; c < channels; ++c)
            t += (b.px[i][c] - v0[c]) * dir[c];
        // The weights are within 1/64 of even steps: rounding the projection finds the nearest.
        const int k = std::clamp(int(t * scale + 0.5f), 0, top);
        const int w = int(float(k) * wscale + 0.5f);
        int e = 0;
        for (int c = 0; c < channels; ++c) {
            const int d = (((64 - w) * e0[c] + w * e1[c] + 32) >> 6) - int(b.px[i][c]);
            e += d * d;
        }
        index[i] = k;
        error[i] = e;
    }
    f.error = 0;
    for (int i = 0; i < 16; ++i) {
        if (!((members >> i) & 1)) continue;
        f.indices[i] = index[i];
        f.error += error[i];
    }
}

// Least-squares endpoints for the member texels' current indices.
template <int channels>
bool least_squares(const Block& b, std::uint16_t members, int index_bits, const SubsetFit& f, float e[2][4]) {
    const int* w = weights(index_bits);
    float aa = 0, ab = 0, bb = 0, ap[4] = {}, bp[4] = {};
    for (int i = 0; i < 16; ++i) {
        if (!((members >> i) & 1)) continue;
        const float t = float(w[f.indices[i]]) / 64.0f, s = 1.0f - t;
        aa += s * s;
        ab += s * t;
        bb += t * t;
        for (int c = 0; c < channels; ++c) {
            ap[c] += s * b.px[i][c];
            bp[c] += t * b.px[i][c];
        }
    }
    const float det = aa * bb - ab * ab;
    if (std::abs(det) < 1e-6f) return false;
    for (int c = 0; c < channels; ++c) {
        e[0][c] = std::clamp((ap[c] * bb - bp[c] * ab) / det, 0.0f, 255.0f);
        e[1][c] = std::clamp((bp[c] * aa - ap[c] * ab) / det, 0.0f, 255.0f);
    }
    for (int c = channels; c < 4; ++c)
        e[0][c] = e[1][c] = 255.0f;
    return true;
}

// The ends of the member texels' principal line: their mean, moved along the axis of
// largest spread to the first and last projection.
struct Line {
    float e[2][4];
};

template <int channels> Line principal_line(const Block& b, std::uint16_t members) {
    // Member weights of 0 or 1 instead of branches, so the sums run straight through.
    float m[16], n = 0;
    for (int i = 0; i < 16; ++i)
        m[i] = float((members >> i) & 1), n += m[i];
    float mean[4] = {};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < channels; ++c)
            mean[c] += m[i] * b.px[i][c];
    for (int c = 0; c < channels; ++c)
        mean[c] /= n;
    float cov[4][4] = {};
    for (int i = 0; i < 16; ++i) {
        float d[4];
        for (int c = 0; c < channels; ++c)
            d[c] = (b.px[i][c] - mean[c]) * m[i];
        for (int r = 0; r < channels; ++r)
            for (int c = r; c < channels; ++c)
                cov[r][c] += d[r] * d[c];
    }
    for (int r = 0; r < channels; ++r)
        for (int c = 0; c < r; ++c)
            cov[r][c] = cov[c][r];
    float axis[4] = {1, 1, 1, 1};
    for (int it = 0; it < (channels == 1 ? 0 : 4); ++it) {
        float next[4] = {};
        for (int r = 0; r < channels; ++r)
            for (int c = 0; c < channels; ++c)
                next[r] += cov[r][c] * axis[c];
        float mx = 0;
        for (int c = 0; c < channels; ++c)
            mx = std::max(mx, std::abs(next[c]));
        if (mx < 1e-9f) break;
        for (int c = 0; c < channels; ++c)
            axis[c] = next[c] / mx;
    }
    float len = 0;
    for (int c = 0; c < channels; ++c)
        len += axis[c] * axis[c];
    len = std::sqrt(len);
    for (int c = 0; c < channels; ++c)
        axis[c] = len > 0 ? axis[c] / len : 0.5f;
    float lo = 1e30f, hi = -1e30f;
    for (int i = 0; i < 16; ++i) {
        if (!((members >> i) & 1)) continue;
        float t = 0;
        for (int c = 0; c < channels; ++c)
            t += (b.px[i][c] - mean[c]) * axis[c];
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    Line l;
    for (int c = 0; c < 4; ++c) {
        l.e[0][c] = c < channels ? std::clamp(mean[c] + axis[c] * lo, 0.0f, 255.0f) : 255.0f;
        l.e[1][c] = c < channels ? std::clamp(mean[c] + axis[c] * hi, 0.0f, 255.0f) : 255.0f;
    }
    return l;
}

// The line's ends quantised for the mode, then rounds of index assignment and
// least-squares refinement.
template <int channels>
SubsetFit fit_line(const Block& b, std::uint16_t members, const ModeInfo& m, const Line& line,
                   int forced_pbit = -1) {
    float e[2][4];
    std::memcpy(e, line.e, sizeof e);
    SubsetFit best;
    quantize_endpoints(e, m, best, forced_pbit);
    assign_indices<channels>(b, members, m.index_bits, best);
    for (int it = 0; it < 1 && best.error > 0; ++it) {
        if (!least_squares<channels>(b, members, m.index_bits, best, e)) break;
        SubsetFit f;
        quantize_endpoints(e, m, f, forced_pbit);
        assign_indices<channels>(b, members, m.index_bits, f);
        if (f.error >= best.error) break;
        best = f;
    }
    return best;
}

template <int channels>
SubsetFit fit_subset(const Block& b, std::uint16_t members, const ModeInfo& m, int forced_pbit = -1) {
    return fit_line<channels>(b, members, m, principal_line<channels>(b, members), forced_pbit);
}

// The index of a subset's anchor texel must have its top bit clear: swap the ends if not.
void fix_anchor(SubsetFit& f, std::uint16_t members, int anchor, int index_bits) {
    const int top = (1 << index_bits) - 1;
    if (f.indices[anchor] <= top / 2) return;
    std::swap(f.code[0], f.code[1]);
    std::swap(f.value[0], f.value[1]);
    std::swap(f.pbit[0], f.pbit[1]);
    for (int i = 0; i < 16; ++i)
        if ((members >> i) & 1) f.indices[i] = top - f.indices[i];
}

void pack(int mode, int partition, const SubsetFit* fits, std::uint8_t* block) {
    const ModeInfo& m = kModes[mode];
    BitWriter out;
    out.write(1u << mode, mode + 1);
    out.write(std::uint32_t(partition), m.partition_bits);
    out.write(0, m.rotation_bits + m.selector_bits);
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < m.subsets; ++s)
            for (int k = 0; k < 2; ++k)
                out.write(std::uint32_t(fits[s].code[k][c]), m.colour_bits);
    if (m.alpha_bits)
        for (int s = 0; s < m.subsets; ++s)
            for (int k = 0; k < 2; ++k)
                out.write(std::uint32_t(fits[s].code[k][3]), m.alpha_bits);
    if (m.endpoint_pbits)
        for (int s = 0; s < m.subsets; ++s)
            for (int k = 0; k < 2; ++k)
                out.write(std::uint32_t(fits[s].pbit[k]), 1);
    if (m.shared_pbits)
        for (int s = 0; s < m.subsets; ++s)
            out.write(std::uint32_t(fits[s].pbit[0]), 1);
    for (int i = 0; i < 16; ++i) {
        const int s = subset_of(m.subsets, partition, i);
        out.write(std::uint32_t(fits[s].indices[i]),
                  m.index_bits - (is_anchor(m.subsets, partition, i) ? 1 : 0));
    }
    out.store(block);
}

std::uint16_t subset_mask(int subsets, int partition, int subset) {
    std::uint16_t mask = 0;
    for (int i = 0; i < 16; ++i)
        if (subset_of(subsets, partition, i) == subset) mask |= std::uint16_t(1u << i);
    return mask;
}

struct Masks {
    std::array<std::array<std::uint16_t, 2>, 64> two{};
    Masks() {
        for (int p = 0; p < 64; ++p)
            two[std::size_t(p)] = {subset_mask(2, p, 0), subset_mask(2, p, 1)};
    }
};

const Masks& masks() {
    static const Masks m;
    return m;
}

// Squared distance of a subset's texels from their best line: the trace of the
// covariance less its largest eigenvalue, estimated by one power step from `axis`.
float line_error(const float* s, const float axis[3]) {
    const float n = s[0];
    if (n < 2) return 0;
    const float inv = 1.0f / n;
    const float c[6] = {s[4] - s[1] * s[1] * inv, s[5] - s[1] * s[2] * inv, s[6] - s[1] * s[3] * inv,
                        s[7] - s[2] * s[2] * inv, s[8] - s[2] * s[3] * inv, s[9] - s[3] * s[3] * inv};
    const float v[3] = {c[0] * axis[0] + c[1] * axis[1] + c[2] * axis[2],
                        c[1] * axis[0] + c[3] * axis[1] + c[4] * axis[2],
                        c[2] * axis[0] + c[4] * axis[1] + c[5] * axis[2]};
    const float x[3] = {c[0] * v[0] + c[1] * v[1] + c[2] * v[2], c[1] * v[0] + c[3] * v[1] + c[4] * v[2],
                        c[2] * v[0] + c[4] * v[1] + c[5] * v[2]};
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float trace = c[0] + c[3] + c[5];
    if (len2 < 1e-9f) return trace;
    const float lambda = (x[0] * v[0] + x[1] * v[1] + x[2] * v[2]) / len2;
    return std::max(trace - lambda, 0.0f);
}

// Each two-subset partition as 0/−1 per texel (−1 for subset 0), for masked sums.
struct SubsetZero {
    alignas(16) std::int32_t mask[64][16];
    SubsetZero() {
        for (int p = 0; p < 64; ++p)
            for (int i = 0; i < 16; ++i)
                mask[p][i] = subset_of(2, p, i) == 0 ? -1 : 0;
    }
};

const SubsetZero& subset_zero() {
    static const SubsetZero z;
    return z;
}

// The `count` two-subset partitions with the least summed `error` of their subsets, best
// first; `t` holds per-texel moments (one row per moment), `total` their sums.
template <int kMoments, class Error>
void best_partitions(const std::int32_t (&t)[kMoments][16], const std::int32_t (&total)[kMoments],
                     Error error, int out[], int count) {
    const auto& zero = subset_zero();
    std::array<std::pair<float, int>, 64> scored;
    for (int p = 0; p < 64; ++p) {
        const std::int32_t* m = zero.mask[p];
        float s0[kMoments], s1[kMoments];
        for (int k = 0; k < kMoments; ++k) {
            std::int32_t sum = 0;
            for (int i = 0; i < 16; ++i)
                sum += t[k][i] & m[i];
            s0[k] = float(sum);
            s1[k] = float(total[k] - sum);
        }
        scored[std::size_t(p)] = {error(s0) + error(s1), p};
    }
    std::partial_sort(scored.begin(), scored.begin() + count, scored.end());
    for (int k = 0; k < count; ++k)
        out[k] = scored[std::size_t(k)].second;
}

// The two-subset partitions whose subsets lie closest to lines, best first.
void rank_partitions(const std::uint8_t texels[64], int out[], int count) {
    // Integer moments per texel, laid out by moment so the masked sums vectorise.
    alignas(16) std::int32_t t[10][16];
    for (int i = 0; i < 16; ++i) {
        const std::int32_t r = texels[i * 4], g = texels[i * 4 + 1], bl = texels[i * 4 + 2];
        t[0][i] = 1, t[1][i] = r, t[2][i] = g, t[3][i] = bl, t[4][i] = r * r, t[5][i] = r * g;
        t[6][i] = r * bl, t[7][i] = g * g, t[8][i] = g * bl, t[9][i] = bl * bl;
    }
    std::int32_t total[10];
    for (int k = 0; k < 10; ++k) {
        std::int32_t sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += t[k][i];
        total[k] = sum;
    }
    // The block's own principal axis seeds each subset's eigenvalue estimate.
    float axis[3] = {1, 1, 1};
    {
        const float inv = 1.0f / 16.0f;
        const float tf[10] = {float(total[0]), float(total[1]), float(total[2]), float(total[3]),
                              float(total[4]), float(total[5]), float(total[6]), float(total[7]),
                              float(total[8]), float(total[9])};
        const float c[6] = {tf[4] - tf[1] * tf[1] * inv, tf[5] - tf[1] * tf[2] * inv,
                            tf[6] - tf[1] * tf[3] * inv, tf[7] - tf[2] * tf[2] * inv,
                            tf[8] - tf[2] * tf[3] * inv, tf[9] - tf[3] * tf[3] * inv};
        for (int it = 0; it < 3; ++it) {
            const float v[3] = {c[0] * axis[0] + c[1] * axis[1] + c[2] * axis[2],
                                c[1] * axis[0] + c[3] * axis[1] + c[4] * axis[2],
                                c[2] * axis[0] + c[4] * axis[1] + c[5] * axis[2]};
            const float mx = std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
            if (mx < 1e-9f) break;
            for (int k = 0; k < 3; ++k)
                axis[k] = v[k] / mx;
        }
    }
    best_partitions<10>(
        t, total, [&](const float* sums) { return line_error(sums, axis); }, out, count);
}

// Squared distance of a subset's RGBA texels from their best line, as line_error
// does for RGB: `s` holds the count, the four sums and the ten second moments.
float line_error4(const float* s, const float axis[4]) {
    const float n = s[0];
    if (n < 2) return 0;
    const float inv = 1.0f / n;
    float c[4][4];
    for (int r = 0, k = 5; r < 4; ++r)
        for (int q = r; q < 4; ++q, ++k)
            c[r][q] = c[q][r] = s[k] - s[1 + r] * s[1 + q] * inv;
    float v[4] = {}, x[4] = {};
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 4; ++q)
            v[r] += c[r][q] * axis[q];
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 4; ++q)
            x[r] += c[r][q] * v[q];
    const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
    const float trace = c[0][0] + c[1][1] + c[2][2] + c[3][3];
    if (len2 < 1e-9f) return trace;
    const float lambda = (x[0] * v[0] + x[1] * v[1] + x[2] * v[2] + x[3] * v[3]) / len2;
    return std::max(trace - lambda, 0.0f);
}

// The two-subset partitions whose RGBA subsets lie closest to lines, best first.
void rank_partitions_rgba(const std::uint8_t texels[64], int out[], int count) {
    constexpr int kMoments = 15;
    alignas(16) std::int32_t t[kMoments][16];
    for (int i = 0; i < 16; ++i) {
        const std::int32_t v[4] = {texels[i * 4], texels[i * 4 + 1], texels[i * 4 + 2], texels[i * 4 + 3]};
        t[0][i] = 1;
        for (int c = 0; c < 4; ++c)
            t[1 + c][i] = v[c];
        for (int r = 0, k = 5; r < 4; ++r)
            for (int q = r; q < 4; ++q, ++k)
                t[k][i] = v[r] * v[q];
    }
    std::int32_t total[kMoments];
    for (int k = 0; k < kMoments; ++k) {
        std::int32_t sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += t[k][i];
        total[k] = sum;
    }
    float axis[4] = {1, 1, 1, 1};
    {
        float c[4][4];
        for (int r = 0, k = 5; r < 4; ++r)
            for (int q = r; q < 4; ++q, ++k)
                c[r][q] = c[q][r] = float(total[k]) - float(total[1 + r]) * float(total[1 + q]) / 16.0f;
        for (int it = 0; it < 3; ++it) {
            float v[4] = {};
            for (int r = 0; r < 4; ++r)
                for (int q = 0; q < 4; ++q)
                    v[r] += c[r][q] * axis[q];
            const float mx = std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2]), std::abs(v[3])});
            if (mx < 1e-9f) break;
            for (int k = 0; k < 4; ++k)
                axis[k] = v[k] / mx;
        }
    }
    best_partitions<kMoments>(
        t, total, [&](const float* sums) { return line_error4(sums, axis); }, out, count);
}

// Mode 6 error per texel above which the two-subset mode is worth a try.
constexpr int kTwoSubsetThreshold = 16 * 12;
constexpr int kPartitionsTried = 2;
// Error per texel of four channels below which a mode 6 fit is kept as it is.
constexpr int kCloseFit = 16;

// Modes 4 and 5 keep one channel apart from the other three: `colour` holds the three
// as the block stores them (after the rotation), `scalar` the fourth in channel 0.
struct SplitFit {
    SubsetFit colour, scalar;
    int error = 0;
};

// The fit of a mode 4/5 block without rotation: `colour` (RGB) and `scalar` (the alpha
// in channel 0) with their principal lines, `colour_index_bits` the precision of RGB.
SplitFit fit_split(const Block& colour, const Block& scalar, const Line& colour_line, const Line& scalar_line,
                   int mode, int colour_index_bits) {
    const ModeInfo& m = kModes[mode];
    const int scalar_index_bits = mode == 4 ? 5 - colour_index_bits : 2;
    const ModeInfo cm{1, 0, 0, 0, m.colour_bits, 0, 0, 0, colour_index_bits, 0};
    const ModeInfo sm{1, 0, 0, 0, m.alpha_bits, 0, 0, 0, scalar_index_bits, 0};
    SplitFit f;
    f.colour = fit_line<3>(colour, 0xFFFF, cm, colour_line);
    f.scalar = fit_line<1>(scalar, 0xFFFF, sm, scalar_line);
    fix_anchor(f.colour, 0xFFFF, 0, colour_index_bits);
    fix_anchor(f.scalar, 0xFFFF, 0, scalar_index_bits);
    f.error = f.colour.error + f.scalar.error;
    return f;
}

void pack_split(int mode, int rotation, int colour_index_bits, const SplitFit& f, std::uint8_t* block) {
    const ModeInfo& m = kModes[mode];
    const bool selector = mode == 4 && colour_index_bits == 3;
    BitWriter out;
    out.write(1u << mode, mode + 1);
    out.write(std::uint32_t(rotation), 2);
    if (mode == 4) out.write(selector ? 1 : 0, 1);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2; ++k)
            out.write(std::uint32_t(f.colour.code[k][c]), m.colour_bits);
    for (int k = 0; k < 2; ++k)
        out.write(std::uint32_t(f.scalar.code[k][0]), m.alpha_bits);
    // The first index set has the mode's index_bits; the selector gives it to the scalar.
    const SubsetFit& first = selector ? f.scalar : f.colour;
    const SubsetFit& second = selector ? f.colour : f.scalar;
    for (int i = 0; i < 16; ++i)
        out.write(std::uint32_t(first.indices[i]), m.index_bits - (i == 0 ? 1 : 0));
    for (int i = 0; i < 16; ++i)
        out.write(std::uint32_t(second.indices[i]), m.index2_bits - (i == 0 ? 1 : 0));
    out.store(block);
}

// Texels whose decoded alpha lies on the other side of the alpha test's 128 than the source's.
int alpha_test_crossings(const std::uint8_t texels[64], const std::uint8_t block[16]) {
    std::uint8_t back[64];
    decode_bc7(block, back);
    int n = 0;
    for (int i = 0; i < 16; ++i)
        n += (texels[i * 4 + 3] >= 128) != (back[i * 4 + 3] >= 128);
    return n;
}

// The alpha indices of a mode 4/5 block without rotation moved, where a texel's
// nearest level lies across 128 from its source, to the nearest level on its own side.
void keep_alpha_test_side(const Block& b, SplitFit& f, int scalar_index_bits) {
    const int* w = weights(scalar_index_bits);
    const int levels = 1 << scalar_index_bits;
    for (int i = 0; i < 16; ++i) {
        const int source = int(b.px[i][3]);
        const int now = interpolate(f.scalar.value[0][0], f.scalar.value[1][0], w[f.scalar.indices[i]]);
        if ((now >= 128) == (source >= 128)) continue;
        int best = -1, best_error = 1 << 30;
        for (int k = 0; k < levels; ++k) {
            const int v = interpolate(f.scalar.value[0][0], f.scalar.value[1][0], w[k]);
            if ((v >= 128) != (source >= 128)) continue;
            const int e = (v - source) * (v - source);
            if (e < best_error) best_error = e, best = k;
        }
        if (best < 0) continue;
        const int d = now - source;
        f.error += best_error - d * d;
        f.scalar.indices[i] = best;
    }
    // The anchor texel's top bit must stay clear.
    fix_anchor(f.scalar, 0xFFFF, 0, scalar_index_bits);
}

// Blocks with alpha: mode 6 fits all four channels on one line, modes 5 and 4 keep
// one channel on its own indices (alpha, or a colour channel swapped with it), and
// mode 7 splits the block in two subsets. The fit with the least error wins unless it
// moves a texel across the alpha test's 128 and another fit does not.
void encode_bc7_alpha(const Block& b, const std::uint8_t texels[64], std::uint8_t* block) {
    struct Candidate {
        int error;
        std::array<std::uint8_t, 16> bytes;
    };
    std::array<Candidate, 20> candidates;
    int count = 0;
    auto add = [&](int error, auto&& packer) {
        Candidate& c = candidates[std::size_t(count++)];
        c.error = error;
        packer(c.bytes.data());
    };

    SubsetFit six = fit_subset<4>(b, 0xFFFF, kModes[6]);
    fix_anchor(six, 0xFFFF, 0, kModes[6].index_bits);
    add(six.error, [&](std::uint8_t* out) { pack(6, 0, &six, out); });
    // A block that one line already fits closely (flat or smoothly varying alpha) needs no other mode.
    if (six.error <= kCloseFit && alpha_test_crossings(texels, candidates[0].bytes.data()) == 0) {
        std::memcpy(block, candidates[0].bytes.data(), 16);
        return;
    }
    int best_error = six.error;
    // Alpha on its own indices: one colour line serves modes 5 and 4.
    Block scalar;
    for (int i = 0; i < 16; ++i) {
        scalar.px[i][0] = b.px[i][3];
        scalar.px[i][1] = scalar.px[i][2] = scalar.px[i][3] = 0;
    }
    const Line colour_line = principal_line<3>(b, 0xFFFF), scalar_line = principal_line<1>(scalar, 0xFFFF);
    std::array<SplitFit, 3> unrotated;
    int k = 0;
    for (auto [mode, bits] : {std::pair{5, 2}, std::pair{4, 2}, std::pair{4, 3}}) {
        const SplitFit f = fit_split(b, scalar, colour_line, scalar_line, mode, bits);
        unrotated[std::size_t(k++)] = f;
        best_error = std::min(best_error, f.error);
        add(f.error, [&](std::uint8_t* out) { pack_split(mode, 0, bits, f, out); });
    }
    // Two subsets where one line fits badly.
    if (best_error > kTwoSubsetThreshold) {
        int p;
        rank_partitions_rgba(texels, &p, 1);
        const auto& mk = masks().two[std::size_t(p)];
        SubsetFit f[2] = {fit_subset<4>(b, mk[0], kModes[7]), fit_subset<4>(b, mk[1], kModes[7])};
        fix_anchor(f[0], mk[0], 0, kModes[7].index_bits);
        fix_anchor(f[1], mk[1], kAnchor2[p], kModes[7].index_bits);
        add(f[0].error + f[1].error, [&](std::uint8_t* out) { pack(7, p, f, out); });
    }
    // The same split fits with every texel kept on its side of the test, as a last resort.
    const int exact = count;
    k = 0;
    for (auto [mode, bits] : {std::pair{5, 2}, std::pair{4, 2}, std::pair{4, 3}}) {
        SplitFit f = unrotated[std::size_t(k++)];
        keep_alpha_test_side(b, f, mode == 4 ? 5 - bits : 2);
        add(f.error, [&](std::uint8_t* out) { pack_split(mode, 0, bits, f, out); });
    }
    // Least error first; equal errors keep the order above.
    std::array<int, 20> order;
    for (int i = 0; i < count; ++i)
        order[std::size_t(i)] = i;
    std::stable_sort(order.begin(), order.begin() + exact, [&](int x, int y) {
        return candidates[std::size_t(x)].error < candidates[std::size_t(y)].error;
    });
    std::stable_sort(order.begin() + exact, order.begin() + count, [&](int x, int y) {
        return candidates[std::size_t(x)].error < candidates[std::size_t(y)].error;
    });
    for (int i = 0; i < count; ++i) {
        const auto& c = candidates[std::size_t(order[std::size_t(i)])];
        if (alpha_test_crossings(texels, c.bytes.data()) == 0) {
            std::memcpy(block, c.bytes.data(), 16);
            return;
        }
    }
    std::memcpy(block, candidates[std::size_t(order[0])].bytes.data(), 16);
}

} // namespace

void encode_bc7(const std::uint8_t texels[64], std::uint8_t* block) {
    Block b;
    bool opaque = true;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c)
            b.px[i][c] = float(texels[i * 4 + c]);
        opaque &= texels[i * 4 + 3] == 255;
    }
    if (!opaque) {
        encode_bc7_alpha(b, texels, block);
        return;
    }
    // Opaque blocks keep an alpha of exactly 255: p-bit 1 with the top alpha code.
    SubsetFit six = fit_subset<3>(b, 0xFFFF, kModes[6], 1);
    fix_anchor(six, 0xFFFF, 0, kModes[6].index_bits);
    if (six.error <= kTwoSubsetThreshold) {
        pack(6, 0, &six, block);
        return;
    }
    int candidates[kPartitionsTried];
    rank_partitions(texels, candidates, kPartitionsTried);
    int best_error = six.error, best_partition = -1;
    SubsetFit best[2];
    for (int p : candidates) {
        const auto& mk = masks().two[std::size_t(p)];
        SubsetFit f[2] = {fit_subset<3>(b, mk[0], kModes[1]), fit_subset<3>(b, mk[1], kModes[1])};
        const int err = f[0].error + f[1].error;
        if (err < best_error) {
            fix_anchor(f[0], mk[0], 0, kModes[1].index_bits);
            fix_anchor(f[1], mk[1], kAnchor2[p], kModes[1].index_bits);
            best_error = err;
            best_partition = p;
            best[0] = f[0];
            best[1] = f[1];
        }
    }
    if (best_partition < 0) {
        pack(6, 0, &six, block);
    } else {
        pack(1, best_partition, best, block);
    }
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
