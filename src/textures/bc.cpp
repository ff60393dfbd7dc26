// BC1–BC5: colour blocks with a principal-axis fit and least-squares refinement,
// single-channel blocks with the standard eight- and six-value ramps.
#include "textures/bc.hpp"
#include "textures/bc_vector.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace zz::textures::bc {

namespace {

struct Rgb {
    int r, g, b;
};

Rgb unpack565(std::uint16_t c) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

std::uint16_t load16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

void store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void store32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// The four palette entries of a colour block; entry 3 is transparent black in three-colour mode.
void bc1_palette(std::uint16_t c0, std::uint16_t c1, bool four_colour_only, std::uint8_t pal[16]) {
    const Rgb a = unpack565(c0), b = unpack565(c1);
    const int av[3] = {a.r, a.g, a.b}, bv[3] = {b.r, b.g, b.b};
    const bool four = four_colour_only || c0 > c1;
    for (int c = 0; c < 3; ++c) {
        pal[c] = std::uint8_t(av[c]);
        pal[4 + c] = std::uint8_t(bv[c]);
        if (four) {
            pal[8 + c] = std::uint8_t((2 * av[c] + bv[c]) / 3);
            pal[12 + c] = std::uint8_t((av[c] + 2 * bv[c]) / 3);
        } else {
            pal[8 + c] = std::uint8_t((av[c] + bv[c]) / 2);
            pal[12 + c] = 0;
        }
    }
    pal[3] = pal[7] = pal[11] = 255;
    pal[15] = four ? 255 : 0;
}

// Channel c (red, green, blue) of a 565 colour widened to eight bits.
int channel_value(std::uint16_t v, int c) {
    if (c == 1) {
        const int g = (v >> 5) & 63;
        return (g << 2) | (g >> 4);
    }
    const int f = (v >> (c == 0 ? 11 : 0)) & 31;
    return (f << 3) | (f >> 2);
}

// The four-colour palette of (c0, c1) as whole channel values, entry by entry.
void palette_channels(std::uint16_t c0, std::uint16_t c1, int pal[4][3]) {
    const Rgb a = unpack565(c0), b = unpack565(c1);
    const int av[3] = {a.r, a.g, a.b}, bv[3] = {b.r, b.g, b.b};
    for (int c = 0; c < 3; ++c) {
        pal[0][c] = av[c];
        pal[1][c] = bv[c];
        pal[2][c] = (2 * av[c] + bv[c]) / 3;
        pal[3][c] = (av[c] + 2 * bv[c]) / 3;
    }
}

std::uint16_t quantize565(const float c[3]) {
    // The values are never negative: adding a half and truncating rounds them.
    const int r = std::clamp(int(c[0] * 31.0f / 255.0f + 0.5f), 0, 31);
    const int g = std::clamp(int(c[1] * 63.0f / 255.0f + 0.5f), 0, 63);
    const int b = std::clamp(int(c[2] * 31.0f / 255.0f + 0.5f), 0, 31);
    return std::uint16_t(r << 11 | g << 5 | b);
}

// Principal axis of a point cloud by power iteration on its covariance.
void principal_axis(const float cov[6], float axis[3]) {
    // cov: xx, xy, xz, yy, yz, zz
    // The entries stay below 2^21, so four steps without scaling stay below 2^110: the
    // vector is scaled once at the end, before its length is taken.
    float v[3] = {cov[0] + cov[1] + cov[2], cov[1] + cov[3] + cov[4], cov[2] + cov[4] + cov[5]};
    for (int it = 0; it < 4; ++it) {
        const float n[3] = {cov[0] * v[0] + cov[1] * v[1] + cov[2] * v[2],
                            cov[1] * v[0] + cov[3] * v[1] + cov[4] * v[2],
                            cov[2] * v[0] + cov[4] * v[1] + cov[5] * v[2]};
        if (std::max({std::abs(n[0]), std::abs(n[1]), std::abs(n[2])}) < 1e-12f) break;
        for (int c = 0; c < 3; ++c)
            v[c] = n[c];
    }
    const float m = std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
    if (m > 0)
        for (int c = 0; c < 3; ++c)
            v[c] /= m;
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len < 1e-12f) {
        axis[0] = axis[1] = axis[2] = 0.57735f;
        return;
    }
    for (int c = 0; c < 3; ++c)
        axis[c] = v[c] / len;
}

struct ColourFit {
    std::uint16_t c0 = 0, c1 = 0;
    std::uint32_t indices = 0;
    int error = 0;
};

// Nearest palette entry for each texel in `use`, with the block's squared error. The
// entries lie evenly on the line from c0 to c1 (to within rounding), so the texel's
// rounded position along it names the entry.
template <bool kAll>
ColourFit evaluate(const std::uint8_t texels[64], const bool use[16], std::uint16_t c0, std::uint16_t c1,
                   bool three_colour) {
    std::uint8_t pal[16];
    bc1_palette(c0, c1, !three_colour, pal);
    ColourFit fit{c0, c1, 0, 0};
    static constexpr int kFour[4] = {0, 2, 3, 1}, kThree[3] = {0, 2, 1};
    const int* by_pos = three_colour ? kThree : kFour;
    const int steps = three_colour ? 2 : 3;
    const int dr = pal[4] - pal[0], dg = pal[5] - pal[1], db = pal[6] - pal[2];
    const int len2 = dr * dr + dg * dg + db * db;
    const float scale = len2 ? float(steps) / float(len2) : 0.0f;
    for (int i = 0; i < 16; ++i) {
        if (!kAll && !use[i]) {
            fit.indices |= 3u << (2 * i);
            continue;
        }
        const std::uint8_t* t = texels + i * 4;
        const int dot = (t[0] - pal[0]) * dr + (t[1] - pal[1]) * dg + (t[2] - pal[2]) * db;
        const int k = by_pos[std::clamp(int(float(dot) * scale + 0.5f), 0, steps)];
        const int er = t[0] - pal[k * 4], eg = t[1] - pal[k * 4 + 1], eb = t[2] - pal[k * 4 + 2];
        fit.indices |= std::uint32_t(k) << (2 * i);
        fit.error += er * er + eg * eg + eb * eb;
    }
    return fit;
}

// The same with every entry tried: exact where the rounded entries leave the line.
// A block's texels as the palette distances read them: on SSE2 the RGB channels widened
// to 16 bits, two texels to a register; elsewhere the bytes themselves.
struct Unpacked {
#if defined(__SSE2__)
    __m128i lo[4], hi[4];
#endif
    const std::uint8_t* texels;
};

Unpacked unpack(const std::uint8_t texels[64]) {
    Unpacked u;
    u.texels = texels;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int g = 0; g < 4; ++g) {
        const __m128i px = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + g * 16)),
                                         _mm_set1_epi32(0x00FFFFFF));
        u.lo[g] = _mm_unpacklo_epi8(px, zero);
        u.hi[g] = _mm_unpackhi_epi8(px, zero);
    }
#endif
    return u;
}

#if defined(__SSE2__)
// The palette of (c0, c1) as 16-bit channels with a zero fourth lane, the same values as
// bc1_palette: entry k of the four repeated in both halves of a register. The thirds
// come from a multiply-high by 21846/65536, exact below 3·255.
struct PaletteWords {
    __m128i entry[4];
};

PaletteWords palette_words(std::uint16_t c0, std::uint16_t c1, bool three_colour) {
    // Each field moved to the top of its lane and masked, then widened to eight bits by
    // repeating its top bits: (v >> 8) | (v >> 13) for five bits, (v >> 14) for six.
    const __m128i c = _mm_unpacklo_epi64(_mm_set1_epi16(std::int16_t(c0)), _mm_set1_epi16(std::int16_t(c1)));
    const __m128i top = _mm_and_si128(_mm_mullo_epi16(c, _mm_set_epi16(0, 2048, 32, 1, 0, 2048, 32, 1)),
                                      _mm_set_epi16(0, -2048, -1024, -2048, 0, -2048, -1024, -2048));
    const __m128i x =
        _mm_or_si128(_mm_srli_epi16(top, 8), _mm_mulhi_epu16(top, _mm_set_epi16(0, 8, 4, 8, 0, 8, 4, 8)));
    const __m128i aa = _mm_unpacklo_epi64(x, x), bb = _mm_unpackhi_epi64(x, x);
    const __m128i mid =
        three_colour ? _mm_unpacklo_epi64(_mm_srli_epi16(_mm_add_epi16(aa, bb), 1), _mm_setzero_si128())
                     : _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(aa, bb), x), _mm_set1_epi16(21846));
    return {{aa, bb, _mm_unpacklo_epi64(mid, mid), _mm_unpackhi_epi64(mid, mid)}};
}
#endif

template <bool kAll>
ColourFit evaluate_exact(const Unpacked& u, const bool use[16], std::uint16_t c0, std::uint16_t c1,
                         bool three_colour) {
    ColourFit fit{c0, c1, 0, 0};
    alignas(16) std::int32_t best[16], best_k[16];
    const int entries = three_colour ? 3 : 4;
#if defined(__SSE2__)
    const PaletteWords pal = palette_words(c0, c1, three_colour);
    // SSE2 is part of every x86-64 processor: four texels at a time, the squared
    // distance of each from an entry by a multiply-add of its 16-bit channel differences.
    const __m128i zero = _mm_setzero_si128();
    const __m128i* lo = u.lo;
    const __m128i* hi = u.hi;
    __m128i vbest[4], vk[4];
    for (int g = 0; g < 4; ++g)
        vbest[g] = _mm_set1_epi32(1 << 30), vk[g] = zero;
    for (int k = 0; k < entries; ++k) {
        const __m128i p = pal.entry[k];
        const __m128i kv = _mm_set1_epi32(k);
        for (int g = 0; g < 4; ++g) {
            const __m128i dl = _mm_sub_epi16(lo[g], p), dh = _mm_sub_epi16(hi[g], p);
            const __m128 ml = _mm_castsi128_ps(_mm_madd_epi16(dl, dl)),
                         mh = _mm_castsi128_ps(_mm_madd_epi16(dh, dh));
            const __m128i e =
                _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(ml, mh, _MM_SHUFFLE(2, 0, 2, 0))),
                              _mm_castps_si128(_mm_shuffle_ps(ml, mh, _MM_SHUFFLE(3, 1, 3, 1))));
            const __m128i less = _mm_cmplt_epi32(e, vbest[g]);
            vbest[g] = _mm_or_si128(_mm_and_si128(less, e), _mm_andnot_si128(less, vbest[g]));
            vk[g] = _mm_or_si128(_mm_and_si128(less, kv), _mm_andnot_si128(less, vk[g]));
        }
    }
    for (int g = 0; g < 4; ++g) {
        _mm_store_si128(reinterpret_cast<__m128i*>(best + g * 4), vbest[g]);
        _mm_store_si128(reinterpret_cast<__m128i*>(best_k + g * 4), vk[g]);
    }
#else
    std::uint8_t pal[16];
    bc1_palette(c0, c1, !three_colour, pal);
    const std::uint8_t* texels = u.texels;
    for (int i = 0; i < 16; ++i)
        best[i] = 1 << 30, best_k[i] = 0;
    for (int k = 0; k < entries; ++k) {
        const std::int32_t pr = pal[k * 4], pg = pal[k * 4 + 1], pb = pal[k * 4 + 2];
        for (int i = 0; i < 16; ++i) {
            const std::int32_t dr = texels[i * 4] - pr, dg = texels[i * 4 + 1] - pg,
                               db = texels[i * 4 + 2] - pb;
            const std::int32_t e = dr * dr + dg * dg + db * db;
            best_k[i] = e < best[i] ? k : best_k[i];
            best[i] = e < best[i] ? e : best[i];
        }
    }
#endif
    for (int i = 0; i < 16; ++i) {
        if (!kAll && !use[i]) {
            fit.indices |= 3u << (2 * i);
            continue;
        }
        fit.indices |= std::uint32_t(best_k[i]) << (2 * i);
        fit.error += best[i];
    }
    return fit;
}

// The squared error alone of an opaque block against the palette of (c0, c1), every entry
// tried: the measure of the candidate ends, whose indices only the chosen one needs.
int evaluate_error(const Unpacked& u, std::uint16_t c0, std::uint16_t c1, bool three_colour) {
    const int entries = three_colour ? 3 : 4;
#if defined(__SSE2__)
    const PaletteWords pal = palette_words(c0, c1, three_colour);
    // The distances stay below 2^18 and their sum below 2^22: exact in single floats,
    // whose minimum SSE2 has.
    __m128 best[4];
    for (int k = 0; k < entries; ++k) {
        const __m128i p = pal.entry[k];
        for (int g = 0; g < 4; ++g) {
            const __m128i dl = _mm_sub_epi16(u.lo[g], p), dh = _mm_sub_epi16(u.hi[g], p);
            const __m128 ml = _mm_castsi128_ps(_mm_madd_epi16(dl, dl)),
                         mh = _mm_castsi128_ps(_mm_madd_epi16(dh, dh));
            const __m128 e = _mm_cvtepi32_ps(
                _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(ml, mh, _MM_SHUFFLE(2, 0, 2, 0))),
                              _mm_castps_si128(_mm_shuffle_ps(ml, mh, _MM_SHUFFLE(3, 1, 3, 1)))));
            best[g] = k == 0 ? e : _mm_min_ps(best[g], e);
        }
    }
    __m128 sum = _mm_add_ps(_mm_add_ps(best[0], best[1]), _mm_add_ps(best[2], best[3]));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    return int(_mm_cvtss_f32(sum));
#else
    std::uint8_t pal[16];
    bc1_palette(c0, c1, !three_colour, pal);
    int err = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 1 << 30;
        for (int k = 0; k < entries; ++k) {
            const int dr = u.texels[i * 4] - pal[k * 4], dg = u.texels[i * 4 + 1] - pal[k * 4 + 1],
                      db = u.texels[i * 4 + 2] - pal[k * 4 + 2];
            best = std::min(best, dr * dr + dg * dg + db * db);
        }
        err += best;
    }
    return err;
#endif
}

// Per palette index: how many of the texels in use take it, and their channel sums.
struct IndexSums {
    int n[4] = {0, 0, 0, 0};
    int sum[4][3] = {};
};

template <bool kAll> IndexSums index_sums(const Unpacked& u, const bool use[16], std::uint32_t indices) {
    IndexSums s;
#if defined(__SSE2__)
    // One 32-bit lane per texel with its index (−1 for a texel not in use), compared with
    // each index in turn; the texel's widened channels, with a one in the unused fourth
    // lane that counts it, summed where the index matches.
    alignas(16) std::int32_t idx[16];
    for (int i = 0; i < 16; ++i)
        idx[i] = kAll || use[i] ? int((indices >> (2 * i)) & 3) : -1;
    const __m128i one = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
    __m128i lo[4], hi[4], k4[4];
    for (int g = 0; g < 4; ++g) {
        lo[g] = _mm_or_si128(u.lo[g], one), hi[g] = _mm_or_si128(u.hi[g], one);
        k4[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(idx + 4 * g));
    }
    for (int k = 0; k < 4; ++k) {
        const __m128i kv = _mm_set1_epi32(k);
        __m128i acc = _mm_setzero_si128();
        for (int g = 0; g < 4; ++g) {
            const __m128i m = _mm_cmpeq_epi32(k4[g], kv);
            acc = _mm_add_epi16(acc, _mm_and_si128(_mm_unpacklo_epi32(m, m), lo[g]));
            acc = _mm_add_epi16(acc, _mm_and_si128(_mm_unpackhi_epi32(m, m), hi[g]));
        }
        acc = _mm_add_epi16(acc, _mm_unpackhi_epi64(acc, acc));
        alignas(16) std::int16_t v[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), acc);
        for (int c = 0; c < 3; ++c)
            s.sum[k][c] = v[c];
        s.n[k] = v[3];
    }
#else
    for (int i = 0; i < 16; ++i) {
        if (!kAll && !use[i]) continue;
        const int k = int((indices >> (2 * i)) & 3);
        ++s.n[k];
        for (int c = 0; c < 3; ++c)
            s.sum[k][c] += u.texels[i * 4 + c];
    }
#endif
    return s;
}

// Least-squares endpoints for fixed indices: minimise Σ|(1−w)·a + w·b − p|². In thirds
// (halves for three colours) every weight is whole, and the sums over the texels are the
// sums over the indices: the solution is one exact quotient per end and channel.
bool refine_endpoints(const IndexSums& s, bool three_colour, float a[3], float b[3]) {
    static constexpr int kW4[4] = {0, 3, 1, 2}, kW3[4] = {0, 2, 1, 0};
    const int* w = three_colour ? kW3 : kW4;
    const int d = three_colour ? 2 : 3;
    int aa = 0, ab = 0, bb = 0, ap[3] = {0, 0, 0}, bp[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const int v = d - w[k];
        aa += s.n[k] * v * v;
        ab += s.n[k] * v * w[k];
        bb += s.n[k] * w[k] * w[k];
        for (int c = 0; c < 3; ++c) {
            ap[c] += v * s.sum[k][c];
            bp[c] += w[k] * s.sum[k][c];
        }
    }
    const int det = aa * bb - ab * ab;
    if (det == 0) return false;
    for (int c = 0; c < 3; ++c) {
        a[c] = std::clamp(float(d * (ap[c] * bb - bp[c] * ab)) / float(det), 0.0f, 255.0f);
        b[c] = std::clamp(float(d * (bp[c] * aa - ap[c] * ab)) / float(det), 0.0f, 255.0f);
    }
    return true;
}

// For fixed indices, the endpoint colours whose palette has the least error, channel by
// channel: each channel's 5 or 6 bit field pair is searched one step around the
// least-squares ends `a` and `b`. Returns the two packed colours in the order of a, b.
// Σ (v − p)² = Σ v² − 2 p Σ v + n p²; the first term is the same for every pair, the
// others are p·(n p − 2 Σ v) per palette entry. Each end tries its field and the fields
// one step either side; a step past the range repeats the field, which the strict
// comparison never prefers; of equal errors the first pair (a's field, then b's) wins.
#if defined(__SSE2__)
// In integers on SSE2: 16-bit lanes of four (the three channels and a zero) per pair of
// fields, two pairs to a register, and the terms summed in 32 bits by multiply-adds.
std::pair<std::uint16_t, std::uint16_t> best_fields(const IndexSums& s, bool three_colour, const float a[3],
                                                    const float b[3]) {
    typedef float F4 __attribute__((vector_size(16)));
    const F4 top = {31.0f, 63.0f, 31.0f, 0.0f};
    const F4 av = F4{a[0], a[1], a[2], 0.0f} * top / 255.0f + 0.5f,
             bv = F4{b[0], b[1], b[2], 0.0f} * top / 255.0f + 0.5f;
    // The rounded fields of a (low half) and b (high half), and one step down and up.
    const __m128i g = _mm_packs_epi32(_mm_cvttps_epi32(reinterpret_cast<const __m128&>(av)),
                                      _mm_cvttps_epi32(reinterpret_cast<const __m128&>(bv)));
    const __m128i tops = _mm_set_epi16(0, 31, 63, 31, 0, 31, 63, 31);
    const __m128i zero = _mm_setzero_si128();
    __m128i field[3], value[3];
    for (int d = 0; d < 3; ++d) {
        field[d] = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(g, _mm_set1_epi16(std::int16_t(d - 1))), zero), tops);
        // (f << 3) | (f >> 2) for five bits, (f << 2) | (f >> 4) for six.
        value[d] = _mm_or_si128(_mm_mullo_epi16(field[d], _mm_set_epi16(0, 8, 4, 8, 0, 8, 4, 8)),
                                _mm_mulhi_epu16(field[d], _mm_set_epi16(0, 1 << 14, 1 << 12, 1 << 14, 0,
                                                                        1 << 14, 1 << 12, 1 << 14)));
    }
    __m128i n[4], twice[4];
    for (int k = 0; k < 4; ++k) {
        n[k] = _mm_set1_epi16(std::int16_t(s.n[k]));
        const __m128i t = _mm_set_epi16(0, std::int16_t(2 * s.sum[k][2]), std::int16_t(2 * s.sum[k][1]),
                                        std::int16_t(2 * s.sum[k][0]), 0, std::int16_t(2 * s.sum[k][2]),
                                        std::int16_t(2 * s.sum[k][1]), std::int16_t(2 * s.sum[k][0]));
        twice[k] = t;
    }
    // Pairs i·3 + j (a's step i, b's step j), two to a register; the ninth twice.
    static constexpr int kI[10] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 2}, kJ[10] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 2};
    __m128i e[10];
    for (int p = 0; p < 10; p += 2) {
        const __m128i x = _mm_unpacklo_epi64(value[kI[p]], value[kI[p + 1]]);
        const __m128i y = _mm_unpackhi_epi64(value[kJ[p]], value[kJ[p + 1]]);
        __m128i p2, p3;
        if (three_colour) {
            p2 = _mm_srli_epi16(_mm_add_epi16(x, y), 1);
            p3 = zero;
        } else {
            // A third by a multiply-high with 21846/65536: exact below 3·256.
            p2 = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(x, x), y), _mm_set1_epi16(21846));
            p3 = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(y, y), x), _mm_set1_epi16(21846));
        }
        const __m128i tx = _mm_sub_epi16(_mm_mullo_epi16(x, n[0]), twice[0]);
        const __m128i ty = _mm_sub_epi16(_mm_mullo_epi16(y, n[1]), twice[1]);
        const __m128i t2 = _mm_sub_epi16(_mm_mullo_epi16(p2, n[2]), twice[2]);
        const __m128i t3 = _mm_sub_epi16(_mm_mullo_epi16(p3, n[3]), twice[3]);
        e[p] = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, y), _mm_unpacklo_epi16(tx, ty)),
                             _mm_madd_epi16(_mm_unpacklo_epi16(p2, p3), _mm_unpacklo_epi16(t2, t3)));
        e[p + 1] = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, y), _mm_unpackhi_epi16(tx, ty)),
                                 _mm_madd_epi16(_mm_unpackhi_epi16(p2, p3), _mm_unpackhi_epi16(t2, t3)));
    }
    __m128i best = e[0], at = zero;
    for (int p = 1; p < 9; ++p) {
        const __m128i less = _mm_cmplt_epi32(e[p], best);
        best = _mm_or_si128(_mm_and_si128(less, e[p]), _mm_andnot_si128(less, best));
        at = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi32(p)), _mm_andnot_si128(less, at));
    }
    alignas(16) std::int32_t pick[4];
    alignas(16) std::int16_t f[3][8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pick), at);
    for (int d = 0; d < 3; ++d)
        _mm_store_si128(reinterpret_cast<__m128i*>(f[d]), field[d]);
    static constexpr int kShift[3] = {11, 5, 0};
    std::uint16_t c0 = 0, c1 = 0;
    for (int c = 0; c < 3; ++c) {
        c0 = std::uint16_t(c0 | f[kI[pick[c]]][c] << kShift[c]);
        c1 = std::uint16_t(c1 | f[kJ[pick[c]]][4 + c] << kShift[c]);
    }
    return {c0, c1};
}
#else
// Three channels side by side (GCC's vector extension); the fourth lane is unused.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

F4 truncated(F4 v) {
    return __builtin_convertvector(__builtin_convertvector(v, I4), F4);
}

std::pair<std::uint16_t, std::uint16_t> best_fields(const IndexSums& s, bool three_colour, const float a[3],
                                                    const float b[3]) {
    static constexpr int kBits[3] = {5, 6, 5};
    static constexpr int kShift[3] = {11, 5, 0};
    // Σ (v − p)² = Σ v² − 2 p Σ v + n p²; the first term is the same for every pair.
    // The ends' own terms depend on one field each, the middle entries' on both. Each end
    // tries its field and the fields one step either side; a step past the range repeats
    // the field, which the strict comparison below never prefers. Every term is an integer
    // below 2^24: the floats hold them exactly.
    int fa[3][3], fb[3][3];
    F4 pa[3], pb[3];
    for (int c = 0; c < 3; ++c) {
        const int top = (1 << kBits[c]) - 1;
        const int ga = int(a[c] * float(top) / 255.0f + 0.5f), gb = int(b[c] * float(top) / 255.0f + 0.5f);
        for (int d = 0; d < 3; ++d) {
            fa[d][c] = std::clamp(ga + d - 1, 0, top), fb[d][c] = std::clamp(gb + d - 1, 0, top);
            auto expand = [&](int f) { return kBits[c] == 5 ? (f << 3) | (f >> 2) : (f << 2) | (f >> 4); };
            pa[d][c] = float(expand(fa[d][c])), pb[d][c] = float(expand(fb[d][c]));
        }
    }
    F4 n[4], sum[4];
    for (int k = 0; k < 4; ++k) {
        n[k] = F4{} + float(s.n[k]);
        sum[k] = F4{float(s.sum[k][0]), float(s.sum[k][1]), float(s.sum[k][2]), 0.0f};
    }
    F4 ta[3], tb[3];
    for (int d = 0; d < 3; ++d) {
        ta[d] = n[0] * pa[d] * pa[d] - 2.0f * pa[d] * sum[0];
        tb[d] = n[1] * pb[d] * pb[d] - 2.0f * pb[d] * sum[1];
    }
    constexpr float kThird = 1.0f / 3.0f;
    F4 best = F4{} + 3e38f;
    I4 at = I4{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const F4 x = pa[i], y = pb[j];
            F4 e = ta[i] + tb[j];
            if (three_colour) {
                const F4 p2 = truncated((x + y) * 0.5f);
                e += n[2] * p2 * p2 - 2.0f * p2 * sum[2];
            } else {
                // A third of a whole number up to 3·255 truncates rightly after the
                // multiply: the product's error stays below the floats' spacing there.
                const F4 p2 = truncated((2.0f * x + y) * kThird), p3 = truncated((x + 2.0f * y) * kThird);
                e += n[2] * p2 * p2 - 2.0f * p2 * sum[2] + (n[3] * p3 * p3 - 2.0f * p3 * sum[3]);
            }
            const I4 less = e < best;
            best = less ? e : best;
            at = less ? i * 3 + j : at;
        }
    }
    std::uint16_t c0 = 0, c1 = 0;
    for (int c = 0; c < 3; ++c) {
        c0 = std::uint16_t(c0 | fa[at[c] / 3][c] << kShift[c]);
        c1 = std::uint16_t(c1 | fb[at[c] % 3][c] << kShift[c]);
    }
    return {c0, c1};
}
#endif

// The measure of candidate ends on the vector unit the processor has: SSE2 on every
// x86-64 processor, AVX2 where the processor reports it. Both give the same integers.
struct Sse2 {
    using Texels = Unpacked;
    static Texels load(const std::uint8_t texels[64]) { return unpack(texels); }
    // The nearest entries of an opaque block in four-colour mode, with the error.
    static ColourFit exact(const Texels& t, std::uint16_t c0, std::uint16_t c1) {
        return evaluate_exact<true>(t, nullptr, c0, c1, false);
    }
    // The errors of n opaque candidates (t0[k], t1[k]) in four-colour mode; (c0, c1) and
    // `channel` say how they differ from the ends so far, which this measure needs not.
    static void errors(const Texels& t, std::uint16_t, std::uint16_t, const std::uint16_t* t0,
                       const std::uint16_t* t1, const int*, int n, int* out) {
        for (int k = 0; k < n; ++k)
            out[k] = evaluate_error(t, t0[k], t1[k], false);
    }
};

#if defined(ZZ_BC_AVX2)
struct Avx2 {
    // Four texels to a register, each channel widened to 16 bits, alpha cleared; and
    // each channel of the sixteen texels in one register of 16-bit lanes.
    struct Texels {
        __m256i v[4];
        __m256i plane[3];
    };
    __attribute__((target("avx2"))) static Texels load(const std::uint8_t texels[64]) {
        Texels t;
        const __m128i rgb = _mm_set1_epi32(0x00FFFFFF), low = _mm_set1_epi32(0xFF);
        __m128i px[4];
        for (int g = 0; g < 4; ++g) {
            px[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + g * 16));
            t.v[g] = _mm256_cvtepu8_epi16(_mm_and_si128(px[g], rgb));
        }
        for (int c = 0; c < 3; ++c) {
            __m128i ch[4];
            for (int g = 0; g < 4; ++g)
                ch[g] = _mm_and_si128(_mm_srli_epi32(px[g], 8 * c), low);
            t.plane[c] = _mm256_set_m128i(_mm_packs_epi32(ch[2], ch[3]), _mm_packs_epi32(ch[0], ch[1]));
        }
        return t;
    }
    // The errors of candidates that each differ from the ends (c0, c1) in channel
    // `channel[k]` alone: the squared distances of the other two channels from each entry
    // are shared, and only the changed channel's are measured, in saturating 16-bit lanes.
    // Where a texel's least distance reaches 65535 the lanes cannot hold it: that
    // candidate is measured in full. No branch between the candidates otherwise: their
    // measures overlap in the processor.
    __attribute__((target("avx2"))) static void errors(const Texels& t, std::uint16_t c0, std::uint16_t c1,
                                                       const std::uint16_t* t0, const std::uint16_t* t1,
                                                       const int* channel, int n, int* out) {
        int pal[4][3];
        palette_channels(c0, c1, pal);
        __m256i dist[3][4], others[3][4];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k) {
                const __m256i d = _mm256_sub_epi16(t.plane[c], _mm256_set1_epi16(std::int16_t(pal[k][c])));
                dist[c][k] = _mm256_mullo_epi16(d, d); // at most 255², exact as unsigned
            }
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k)
                others[c][k] = _mm256_adds_epu16(dist[(c + 1) % 3][k], dist[(c + 2) % 3][k]);
        const __m256i full = _mm256_set1_epi16(-1), bias = _mm256_set1_epi16(std::int16_t(0x8000)),
                      ones = _mm256_set1_epi16(1);
        for (int j = 0; j < n; ++j) {
            const int c = channel[j];
            const int x = channel_value(t0[j], c), y = channel_value(t1[j], c);
            const int q[4] = {x, y, (2 * x + y) / 3, (x + 2 * y) / 3};
            __m256i best = full;
            for (int k = 0; k < 4; ++k) {
                const __m256i d = _mm256_sub_epi16(t.plane[c], _mm256_set1_epi16(std::int16_t(q[k])));
                best = _mm256_min_epu16(best, _mm256_adds_epu16(others[c][k], _mm256_mullo_epi16(d, d)));
            }
            // The lanes less 32768 summed in pairs as signed words, the bias added back.
            const __m256i s8 = _mm256_madd_epi16(_mm256_xor_si256(best, bias), ones);
            __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(s8), _mm256_extracti128_si256(s8, 1));
            s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, _MM_SHUFFLE(1, 0, 3, 2)));
            s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, _MM_SHUFFLE(2, 3, 0, 1)));
            out[j] = _mm_cvtsi128_si32(s4) + 16 * 32768;
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(best, full)) != 0) out[j] = error(t, t0[j], t1[j]);
        }
    }
    __attribute__((target("avx2"))) static ColourFit exact(const Texels& t, std::uint16_t c0, std::uint16_t c1) {
        const PaletteWords pal = palette_words(c0, c1, false);
        __m256i best[2], index[2];
        for (int k = 0; k < 4; ++k) {
            const __m256i p = _mm256_broadcastsi128_si256(pal.entry[k]), kv = _mm256_set1_epi32(k);
            __m256i m[4];
            for (int g = 0; g < 4; ++g) {
                const __m256i d = _mm256_sub_epi16(t.v[g], p);
                m[g] = _mm256_madd_epi16(d, d);
            }
            // One distance per texel: texels 0 1 4 5 2 3 6 7, and 8 more the same way.
            const __m256i e[2] = {_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3])};
            for (int h = 0; h < 2; ++h) {
                if (k == 0) {
                    best[h] = e[h], index[h] = _mm256_setzero_si256();
                    continue;
                }
                const __m256i less = _mm256_cmpgt_epi32(best[h], e[h]); // the first of equals stays
                best[h] = _mm256_min_epi32(best[h], e[h]);
                index[h] = _mm256_blendv_epi8(index[h], kv, less);
            }
        }
        // The indices in texel order, each moved to its two bits of the word.
        const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
        const __m256i at =
            _mm256_or_si256(_mm256_sllv_epi32(_mm256_permutevar8x32_epi32(index[0], order),
                                              _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14)),
                            _mm256_sllv_epi32(_mm256_permutevar8x32_epi32(index[1], order),
                                              _mm256_setr_epi32(16, 18, 20, 22, 24, 26, 28, 30)));
        __m128i w = _mm_or_si128(_mm256_castsi256_si128(at), _mm256_extracti128_si256(at, 1));
        w = _mm_or_si128(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2)));
        w = _mm_or_si128(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m256i s8 = _mm256_add_epi32(best[0], best[1]);
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(s8), _mm256_extracti128_si256(s8, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return {c0, c1, std::uint32_t(_mm_cvtsi128_si32(w)), _mm_cvtsi128_si32(s)};
    }
    __attribute__((target("avx2"))) static int error(const Texels& t, std::uint16_t c0, std::uint16_t c1) {
        const PaletteWords pal = palette_words(c0, c1, false);
        __m256i best[2];
        for (int k = 0; k < 4; ++k) {
            const __m256i p = _mm256_broadcastsi128_si256(pal.entry[k]);
            __m256i m[4];
            for (int g = 0; g < 4; ++g) {
                const __m256i d = _mm256_sub_epi16(t.v[g], p);
                m[g] = _mm256_madd_epi16(d, d);
            }
            // Adjacent pairs summed: one distance per texel, in an order the sum ignores.
            const __m256i e0 = _mm256_hadd_epi32(m[0], m[1]), e1 = _mm256_hadd_epi32(m[2], m[3]);
            best[0] = k == 0 ? e0 : _mm256_min_epi32(best[0], e0);
            best[1] = k == 0 ? e1 : _mm256_min_epi32(best[1], e1);
        }
        const __m256i s8 = _mm256_add_epi32(best[0], best[1]);
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(s8), _mm256_extracti128_si256(s8, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(s);
    }
};

#endif

// The endpoints from the principal axis's ends `a`, `b` onwards: indices, least-squares
// ends, the best fields per channel, and the final indices.
template <bool kAll, class Isa>
[[gnu::always_inline]] inline void fit_colour(const std::uint8_t texels[64], const bool use[16], bool any_transparent,
                bool four_colour_only, float a[3], float b[3], std::uint8_t* block) {
    const Unpacked packed = unpack(texels);
    const typename Isa::Texels wide = Isa::load(texels);
    const bool three = any_transparent; // punch-through needs the three-colour mode
    auto order = [&](std::uint16_t x, std::uint16_t y) {
        // Four-colour blocks need c0 > c1, three-colour blocks c0 <= c1.
        if (three) return std::pair{std::min(x, y), std::max(x, y)};
        return std::pair{std::max(x, y), std::min(x, y)};
    };
    auto [q0, q1] = order(quantize565(a), quantize565(b));
    // The nearest entries for ends (x, y): on the vector unit the processor has where every
    // texel is in use (and the block opaque).
    auto nearest = [&](std::uint16_t x, std::uint16_t y) {
        if constexpr (kAll) return Isa::exact(wide, x, y);
        return evaluate_exact<kAll>(packed, use, x, y, three);
    };
    ColourFit best = nearest(q0, q1);
    // With the indices fixed, each channel's error depends only on that channel's two
    // endpoint fields: for each channel take the pair of fields around the least-squares
    // ends with the least error, counting the palette's own rounding; then assign the
    // indices again. One round: the single steps below find what a second would.
    constexpr int kRounds = 1;
    for (int round = 0; round < kRounds && best.error > 0; ++round) {
        const IndexSums sums = index_sums<kAll>(packed, use, best.indices);
        if (!refine_endpoints(sums, three, a, b)) break;
        const auto [f0, f1] = best_fields(sums, three, a, b);
        auto [r0, r1] = order(f0, f1);
        if (r0 == best.c0 && r1 == best.c1) break;
        const ColourFit f = nearest(r0, r1);
        if (f.error >= best.error) break;
        best = f;
    }
    // Passes of ±1 steps on each field of each endpoint with the indices assigned
    // afresh: the fixed-index search above cannot see a change of indices. The steps go
    // endpoint by endpoint, field by field, down before up; each is taken from the best
    // ends so far.
    constexpr int kPasses = 1, kStepCount = 12;
    struct Step {
        int shift, top, dir;
    };
    static constexpr Step kStep[6] = {{11, 31, -1}, {11, 31, 1}, {5, 63, -1}, {5, 63, 1}, {0, 31, -1}, {0, 31, 1}};
    // Written whether or not the step is valid; false where it leaves the field's range
    // or would change the block's mode.
    auto step = [&](int q, std::uint16_t& t0, std::uint16_t& t1) {
        const Step& s = kStep[q % 6];
        const bool second = q >= 6;
        const int c = second ? best.c1 : best.c0;
        const int field = ((c >> s.shift) & s.top) + s.dir;
        const auto moved = std::uint16_t((c & ~(s.top << s.shift)) | (field & s.top) << s.shift);
        t0 = second ? best.c0 : moved;
        t1 = second ? moved : best.c1;
        return (unsigned(field) <= unsigned(s.top)) & (three ? t0 <= t1 : t0 > t1);
    };
    bool stale = false; // the best's indices are still to be assigned
    for (int pass = 0, improved = 1; pass < kPasses && improved && best.error > 0; ++pass) {
        improved = 0;
        if constexpr (kAll) {
            // The steps still to come measured together, then taken in order: the first
            // that lowers the error is kept, and the steps after it measured afresh from it.
            for (int q = 0; q < kStepCount && best.error > 0;) {
                std::uint16_t c0s[kStepCount], c1s[kStepCount];
                int at[kStepCount], channel[kStepCount], errors[kStepCount], n = 0;
#pragma GCC unroll 12
                for (int r = 0; r < kStepCount; ++r) {
                    const bool valid = step(r, c0s[n], c1s[n]) & (r >= q);
                    channel[n] = (r % 6) / 2, at[n] = r;
                    n += valid;
                }
                Isa::errors(wide, best.c0, best.c1, c0s, c1s, channel, n, errors);
                q = kStepCount;
                for (int k = 0; k < n; ++k)
                    if (errors[k] < best.error) {
                        best = {c0s[k], c1s[k], 0, errors[k]}, stale = true, improved = 1;
                        q = at[k] + 1;
                        break;
                    }
            }
        } else {
            for (int q = 0; q < kStepCount && best.error > 0; ++q) {
                std::uint16_t t0, t1;
                if (!step(q, t0, t1)) continue;
                const ColourFit fit = evaluate_exact<kAll>(packed, use, t0, t1, three);
                if (fit.error < best.error) best = fit, improved = 1;
            }
        }
    }
    if (stale) best = nearest(best.c0, best.c1);
    // Every fit above came from evaluate_exact: its indices are already the nearest.
    if (!three && !four_colour_only && best.c0 == best.c1) {
        // Equal endpoints read as three-colour mode: index 0 is right in both.
        best.indices = 0;
    }
    store16(block, best.c0);
    store16(block + 2, best.c1);
    store32(block + 4, best.indices);
}

#if defined(ZZ_BC_AVX2)
// The opaque fit compiled for AVX2 (no fused multiply-add: the same floats as SSE2).
__attribute__((target("avx2"))) void fit_opaque_avx2(const std::uint8_t texels[64], const bool use[16],
                                                     bool four_colour_only, float a[3], float b[3],
                                                     std::uint8_t* block) {
    fit_colour<true, Avx2>(texels, use, false, four_colour_only, a, b, block);
}
#endif

// One colour block. `four_colour_only` for BC2/BC3, where the order of the endpoints means nothing.
void encode_colour(const std::uint8_t texels[64], std::uint8_t* block, bool transparent,
                   bool four_colour_only) {
    // The texels in use, a bit each: those with alpha from 128 up where the block may be
    // transparent. Only a block with texels out of use reads them one by one.
    unsigned in_use = 0xFFFF;
    if (transparent) {
#if defined(__SSE2__)
        in_use = 0;
        for (int g = 0; g < 4; ++g) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16 * g));
            const __m128i opaque = _mm_cmpgt_epi32(_mm_srli_epi32(px, 24), _mm_set1_epi32(127));
            in_use |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(opaque))) << (4 * g);
        }
#else
        in_use = 0;
        for (int i = 0; i < 16; ++i)
            in_use |= unsigned(texels[i * 4 + 3] >= 128) << i;
#endif
    }
    const int n = std::popcount(in_use);
    const bool any_transparent = n != 16;
    bool use[16] = {};
    if (any_transparent)
        for (int i = 0; i < 16; ++i)
            use[i] = (in_use >> i) & 1;
    if (n == 0) { // fully transparent: three-colour mode, every index 3
        store16(block, 0);
        store16(block + 2, 0xFFFF);
        store32(block + 4, 0xFFFFFFFFu);
        return;
    }
    // The covariance from integer moments: n·Σxy − Σx·Σy is exact (below 2^25).
    std::int32_t sum[3] = {0, 0, 0}, prod[6] = {0, 0, 0, 0, 0, 0};
    float mean[3], axis[3], lo = 1e9f, hi = -1e9f;
#if defined(__SSE2__)
    // Channel planes of the texels in use (0 elsewhere): 32-bit lanes four texels to a
    // register, and 16-bit lanes eight to a register for multiply-add sums.
    __m128i plane[3][4], keep[4];
    for (int g = 0; g < 4; ++g) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16 * g));
        keep[g] =
            transparent ? _mm_cmpgt_epi32(_mm_srli_epi32(px, 24), _mm_set1_epi32(127)) : _mm_set1_epi32(-1);
        for (int c = 0; c < 3; ++c)
            plane[c][g] =
                _mm_and_si128(_mm_and_si128(_mm_srli_epi32(px, 8 * c), _mm_set1_epi32(0xFF)), keep[g]);
    }
    __m128i w[3][2];
    for (int c = 0; c < 3; ++c)
        for (int h = 0; h < 2; ++h)
            w[c][h] = _mm_packs_epi32(plane[c][2 * h], plane[c][2 * h + 1]);
    auto total = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    };
    const __m128i ones = _mm_set1_epi16(1);
    for (int c = 0, k = 0; c < 3; ++c) {
        sum[c] = total(_mm_add_epi32(_mm_madd_epi16(w[c][0], ones), _mm_madd_epi16(w[c][1], ones)));
        for (int r = c; r < 3; ++r, ++k)
            prod[k] =
                total(_mm_add_epi32(_mm_madd_epi16(w[c][0], w[r][0]), _mm_madd_epi16(w[c][1], w[r][1])));
    }
#else
    for (int i = 0; i < 16; ++i) {
        if (!use[i]) continue;
        for (int c = 0, k = 0; c < 3; ++c) {
            sum[c] += texels[i * 4 + c];
            for (int r = c; r < 3; ++r, ++k)
                prod[k] += texels[i * 4 + c] * texels[i * 4 + r];
        }
    }
#endif
    for (int c = 0; c < 3; ++c)
        mean[c] = float(sum[c]) / float(n);
    float cov[6]; // xx, xy, xz, yy, yz, zz
    for (int c = 0, k = 0; c < 3; ++c)
        for (int r = c; r < 3; ++r, ++k)
            cov[k] = float(n * prod[k] - sum[c] * sum[r]) / float(n);
    principal_axis(cov, axis);
#if defined(__SSE2__)
    // The projections four texels at a time; the extremes' order does not matter.
    __m128 vlo = _mm_set1_ps(1e9f), vhi = _mm_set1_ps(-1e9f);
    for (int g = 0; g < 4; ++g) {
        __m128 t =
            _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(plane[0][g]), _mm_set1_ps(mean[0])), _mm_set1_ps(axis[0]));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(plane[1][g]), _mm_set1_ps(mean[1])),
                                     _mm_set1_ps(axis[1])));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(plane[2][g]), _mm_set1_ps(mean[2])),
                                     _mm_set1_ps(axis[2])));
        const __m128 in = _mm_castsi128_ps(keep[g]);
        vlo = _mm_min_ps(vlo, _mm_or_ps(_mm_and_ps(in, t), _mm_andnot_ps(in, _mm_set1_ps(1e9f))));
        vhi = _mm_max_ps(vhi, _mm_or_ps(_mm_and_ps(in, t), _mm_andnot_ps(in, _mm_set1_ps(-1e9f))));
    }
    alignas(16) float l4[4], h4[4];
    _mm_store_ps(l4, vlo);
    _mm_store_ps(h4, vhi);
    lo = std::min(std::min(l4[0], l4[1]), std::min(l4[2], l4[3]));
    hi = std::max(std::max(h4[0], h4[1]), std::max(h4[2], h4[3]));
#else
    for (int i = 0; i < 16; ++i) {
        if (!use[i]) continue;
        const float t = (texels[i * 4] - mean[0]) * axis[0] + (texels[i * 4 + 1] - mean[1]) * axis[1] +
                        (texels[i * 4 + 2] - mean[2]) * axis[2];
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
#endif
    // The ends a sixteenth of the spread inside the extremes: the palette's inner entries
    // then sit where the texels are, and the fit below starts nearer its result.
    const float inset = (hi - lo) / 16.0f;
    hi -= inset;
    lo += inset;
    float a[3], b[3];
    for (int c = 0; c < 3; ++c) {
        a[c] = std::clamp(mean[c] + axis[c] * hi, 0.0f, 255.0f);
        b[c] = std::clamp(mean[c] + axis[c] * lo, 0.0f, 255.0f);
    }
    // Opaque blocks, the most common, take the loops without the texel mask.
    if (n != 16)
        fit_colour<false, Sse2>(texels, use, any_transparent, four_colour_only, a, b, block);
#if defined(ZZ_BC_AVX2)
    else if (wide_vectors())
        fit_opaque_avx2(texels, use, four_colour_only, a, b, block);
#endif
    else
        fit_colour<true, Sse2>(texels, use, any_transparent, four_colour_only, a, b, block);
}

// The eight values of a BC4 block in the block's own domain (0..255, or −127..127 when signed).
void bc4_palette(int a0, int a1, bool snorm, int pal[8], bool eight) {
    pal[0] = a0;
    pal[1] = a1;
    if (eight) {
        for (int i = 1; i < 7; ++i)
            pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i)
            pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = snorm ? -127 : 0;
        pal[7] = snorm ? 127 : 255;
    }
}

// Squared error of the values against the eight-value ramp of a0 > a1, and the indices
// when `bits` is given, every entry tried (the first of equal distance wins): on SSE2
// eight values to a register.
int bc4_fit_eight(const int v[16], int a0, int a1, std::uint64_t* bits) {
    int pal[8];
    bc4_palette(a0, a1, false, pal, true);
    alignas(16) std::int16_t dist[16], index[16];
#if defined(__SSE2__)
    const auto* vi = reinterpret_cast<const __m128i*>(v);
    const __m128i x[2] = {_mm_packs_epi32(_mm_loadu_si128(vi), _mm_loadu_si128(vi + 1)),
                          _mm_packs_epi32(_mm_loadu_si128(vi + 2), _mm_loadu_si128(vi + 3))};
    __m128i best[2] = {_mm_set1_epi16(0x7FFF), _mm_set1_epi16(0x7FFF)}, k[2] = {};
    for (int e = 0; e < 8; ++e) {
        const __m128i p = _mm_set1_epi16(std::int16_t(pal[e])), ke = _mm_set1_epi16(std::int16_t(e));
        for (int h = 0; h < 2; ++h) {
            const __m128i d = _mm_sub_epi16(x[h], p);
            const __m128i ad = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
            const __m128i less = _mm_cmplt_epi16(ad, best[h]);
            best[h] = _mm_min_epi16(ad, best[h]);
            k[h] = _mm_or_si128(_mm_and_si128(less, ke), _mm_andnot_si128(less, k[h]));
        }
    }
    if (!bits) {
        __m128i sum = _mm_add_epi32(_mm_madd_epi16(best[0], best[0]), _mm_madd_epi16(best[1], best[1]));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(sum);
    }
    for (int h = 0; h < 2; ++h) {
        _mm_store_si128(reinterpret_cast<__m128i*>(dist + 8 * h), best[h]);
        _mm_store_si128(reinterpret_cast<__m128i*>(index + 8 * h), k[h]);
    }
#else
    for (int i = 0; i < 16; ++i) {
        dist[i] = 0x7FFF, index[i] = 0;
        for (int e = 0; e < 8; ++e) {
            const int d = std::abs(v[i] - pal[e]);
            if (d < dist[i]) dist[i] = std::int16_t(d), index[i] = std::int16_t(e);
        }
    }
#endif
    int err = 0;
    std::uint64_t packed = 0;
    for (int i = 0; i < 16; ++i) {
        err += dist[i] * dist[i];
        packed |= std::uint64_t(index[i]) << (3 * i);
    }
    if (bits) *bits = packed;
    return err;
}

// Indices and squared error of the values against the ramp of (a0, a1).
int bc4_fit(const int v[16], int a0, int a1, bool snorm, std::uint64_t& bits, bool exact = false) {
    int pal[8];
    const bool eight = a0 > a1;
    if (eight) return bc4_fit_eight(v, a0, a1, &bits);
    bc4_palette(a0, a1, snorm, pal, eight);
    // Ramp entries by position from a1 up to a0 (eight values), or from a0 up to a1 (six).
    int by_pos[8], steps;
    if (eight) {
        steps = 7;
        by_pos[0] = 1;
        by_pos[7] = 0;
        for (int k = 1; k < 7; ++k)
            by_pos[k] = 8 - k;
    } else {
        steps = 5;
        by_pos[0] = 0;
        by_pos[5] = 1;
        for (int k = 1; k < 5; ++k)
            by_pos[k] = k + 1;
    }
    const int lo = eight ? a1 : a0, span = std::abs(a0 - a1);
    const float scale = span ? float(steps) / float(span) : 0.0f;
    int ramp[8];
    for (int k = 0; k <= steps; ++k)
        ramp[k] = pal[by_pos[k]];
    int err = 0;
    bits = 0;
    for (int i = 0; i < 16; ++i) {
        int best_k;
        if (span == 0) {
            best_k = by_pos[0];
        } else {
            // Rounding the position is right to within the ramp's truncation; the exact
            // pass compares the two entries around it.
            const float at = float(v[i] - lo) * scale;
            int p;
            if (exact) {
                const int below = std::clamp(int(at), 0, steps), above = std::min(below + 1, steps);
                const int db = v[i] - ramp[below], da = v[i] - ramp[above];
                p = da * da < db * db ? above : below;
            } else {
                p = std::clamp(int(at + 0.5f), 0, steps);
            }
            best_k = by_pos[p];
        }
        int best = (v[i] - pal[best_k]) * (v[i] - pal[best_k]);
        if (!eight) {
            for (int k = 6; k < 8; ++k) {
                const int d = v[i] - pal[k];
                if (d * d < best) best = d * d, best_k = k;
            }
        }
        err += best;
        bits |= std::uint64_t(best_k) << (3 * i);
    }
    return err;
}

} // namespace

namespace {

bool processor_has_avx2() {
#if defined(ZZ_BC_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

std::atomic<bool> g_wide = processor_has_avx2();

} // namespace

bool wide_vectors() {
    return g_wide.load(std::memory_order_relaxed);
}

void use_wide_vectors(bool on) {
    g_wide.store(on && processor_has_avx2(), std::memory_order_relaxed);
}

int unorm_to_snorm(std::uint8_t u) {
    return std::clamp(int(std::lround(u * (254.0 / 255.0) - 127.0)), -127, 127);
}

std::uint8_t snorm_to_unorm(int s) {
    s = std::max(s, -127);
    return std::uint8_t(std::lround((s + 127) * (255.0 / 254.0)));
}

void decode_bc1(const std::uint8_t* block, std::uint8_t texels[64], bool four_colour_only) {
    std::uint8_t pal[16];
    bc1_palette(load16(block), load16(block + 2), four_colour_only, pal);
    const std::uint32_t idx = load32(block + 4);
    for (int i = 0; i < 16; ++i)
        std::memcpy(texels + i * 4, pal + ((idx >> (2 * i)) & 3) * 4, 4);
}

void decode_bc2(const std::uint8_t* block, std::uint8_t texels[64]) {
    decode_bc1(block + 8, texels, true);
    for (int i = 0; i < 16; ++i) {
        const int a = (block[i / 2] >> (4 * (i & 1))) & 15;
        texels[i * 4 + 3] = std::uint8_t(a * 17);
    }
}

void decode_bc3(const std::uint8_t* block, std::uint8_t texels[64]) {
    decode_bc1(block + 8, texels, true);
    std::uint8_t alpha[16];
    decode_bc4_channel(block, alpha, false);
    for (int i = 0; i < 16; ++i)
        texels[i * 4 + 3] = alpha[i];
}

void decode_bc4_channel(const std::uint8_t* block, std::uint8_t values[16], bool snorm) {
    const int a0 = snorm ? int(std::int8_t(block[0])) : block[0];
    const int a1 = snorm ? int(std::int8_t(block[1])) : block[1];
    int pal[8];
    // The stored values decide the mode; a signed −128 means −1 like −127.
    bc4_palette(snorm ? std::max(a0, -127) : a0, snorm ? std::max(a1, -127) : a1, snorm, pal, a0 > a1);
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= std::uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) {
        const int v = pal[(bits >> (3 * i)) & 7];
        values[i] = snorm ? snorm_to_unorm(v) : std::uint8_t(v);
    }
}

void encode_bc1(const std::uint8_t texels[64], std::uint8_t* block, bool transparent) {
    encode_colour(texels, block, transparent, false);
}

void encode_bc3(const std::uint8_t texels[64], std::uint8_t* block) {
    encode_bc4_channel(texels + 3, 4, block, false);
    // An alpha that rounds across the alpha test's 128 takes the nearest value on its own side.
    int pal[8];
    bc4_palette(block[0], block[1], false, pal, block[0] > block[1]);
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= std::uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) {
        const int source = texels[i * 4 + 3], k = int((bits >> (3 * i)) & 7);
        if ((pal[k] >= 128) == (source >= 128)) continue;
        int best = -1, best_error = 1 << 30;
        for (int j = 0; j < 8; ++j) {
            const int e = (pal[j] - source) * (pal[j] - source);
            if ((pal[j] >= 128) == (source >= 128) && e < best_error) best_error = e, best = j;
        }
        if (best >= 0) bits = (bits & ~(std::uint64_t(7) << (3 * i))) | std::uint64_t(best) << (3 * i);
    }
    for (int i = 0; i < 6; ++i)
        block[2 + i] = std::uint8_t(bits >> (8 * i));
    encode_colour(texels, block + 8, false, true);
}

void encode_bc4_channel(const std::uint8_t* values, int stride, std::uint8_t* block, bool snorm) {
    int v[16];
    for (int i = 0; i < 16; ++i)
        v[i] = snorm ? unorm_to_snorm(values[i * stride]) : values[i * stride];
    const int ext_lo = snorm ? -127 : 0, ext_hi = snorm ? 127 : 255;
    int lo = v[0], hi = v[0], lo_inner = ext_hi, hi_inner = ext_lo;
    bool has_extreme = false;
    for (int x : v) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        if (x == ext_lo || x == ext_hi) {
            has_extreme = true;
        } else {
            lo_inner = std::min(lo_inner, x);
            hi_inner = std::max(hi_inner, x);
        }
    }
    int best_a0 = hi, best_a1 = lo;
    std::uint64_t best_bits = 0;
    int best_err;
    if (hi == lo) {
        best_err = 0;
    } else {
        best_err = bc4_fit(v, hi, lo, snorm, best_bits);
        // Least-squares endpoints for those indices usually pull the ramp's ends inside the
        // values; a second round refits them to the indices the first one gave.
        static constexpr float kW8[8] = {1,        0,        6.0f / 7, 5.0f / 7,
                                         4.0f / 7, 3.0f / 7, 2.0f / 7, 1.0f / 7};
        for (int round = 0; round < 2 && best_err > 0 && best_a0 > best_a1; ++round) {
            float aa = 0, ab = 0, bb = 0, av = 0, bv = 0;
            for (int i = 0; i < 16; ++i) {
                const float w = kW8[(best_bits >> (3 * i)) & 7], u = 1.0f - w;
                aa += w * w, ab += w * u, bb += u * u, av += w * float(v[i]), bv += u * float(v[i]);
            }
            const float det = aa * bb - ab * ab;
            if (std::abs(det) <= 1e-6f) break;
            const int x = std::clamp(int(std::lround((av * bb - bv * ab) / det)), lo, hi);
            const int y = std::clamp(int(std::lround((bv * aa - av * ab) / det)), lo, hi);
            if (x <= y || (x == best_a0 && y == best_a1)) break;
            std::uint64_t bits;
            const int e = bc4_fit(v, x, y, snorm, bits, true);
            if (e >= best_err) break;
            best_err = e, best_bits = bits, best_a0 = x, best_a1 = y;
        }
        // The ends one step around the least-squares ones: the ramp's rounding moves its
        // values by up to a step.
        if (best_err > 0 && (best_a0 != hi || best_a1 != lo)) {
            const int x0 = best_a0, y0 = best_a1;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    const int x = x0 + dx, y = y0 + dy;
                    if ((dx == 0) == (dy == 0) || x <= y || x > ext_hi || y < ext_lo) continue;
                    const int e = bc4_fit_eight(v, x, y, nullptr);
                    if (e < best_err) best_err = e, best_a0 = x, best_a1 = y;
                }
        }
        // Inset ends, when the least-squares ends found nothing better: the ramp's first
        // and last steps then fall inside the values.
        for (auto [x, y] : {std::pair{hi - 1, lo}, std::pair{hi, lo + 1}, std::pair{hi - 1, lo + 1}}) {
            if (best_err == 0 || x <= y || best_a0 != hi || best_a1 != lo) break;
            const int e = bc4_fit_eight(v, x, y, nullptr);
            if (e < best_err) best_err = e, best_a0 = x, best_a1 = y;
        }
        if (has_extreme && best_err > 0) {
            const int x = lo_inner <= hi_inner ? lo_inner : ext_lo + 1;
            const int y = lo_inner <= hi_inner ? hi_inner : ext_lo + 1;
            std::uint64_t bits;
            const int e = bc4_fit(v, x, y, snorm, bits);
            if (e < best_err) best_err = e, best_bits = bits, best_a0 = x, best_a1 = y;
        }
    }
    // The candidates above kept only their error: the indices of the one chosen.
    if (best_err > 0) bc4_fit(v, best_a0, best_a1, snorm, best_bits, true);
    block[0] = std::uint8_t(best_a0 & 0xFF); // two's complement when signed
    block[1] = std::uint8_t(best_a1 & 0xFF);
    for (int i = 0; i < 6; ++i)
        block[2 + i] = std::uint8_t(best_bits >> (8 * i));
}

} // namespace zz::textures::bc
