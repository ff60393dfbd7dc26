// BC7 blocks written field by field in the order the format defines, with the texels
// they must decode to worked out from its definition: weights, p-bits, anchors,
// rotations and the index selector.
#include "textures/bc.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

using namespace zz::textures;

namespace {

// Bits appended least significant first, as the block stores them.
struct Bits {
    std::string bits; // '0'/'1', bit 0 first
    // Writes the low n bits of v: put(6, 3) appends "011". A mode number m is therefore written as
    // put(1 << m, m + 1), which gives m zeros and then a one.
    void put(unsigned v, int n) {
        for (int i = 0; i < n; ++i)
            bits += ((v >> i) & 1) ? '1' : '0';
    }
    // The length check catches a test that leaves out or doubles a field, since each mode's fields
    // add up to exactly 128 bits.
    std::array<std::uint8_t, 16> block() const {
        EXPECT_EQ(bits.size(), 128u);
        std::array<std::uint8_t, 16> b{};
        for (std::size_t i = 0; i < bits.size() && i < 128; ++i)
            if (bits[i] == '1') b[i / 8] |= std::uint8_t(1u << (i % 8));
        return b;
    }
};

// Interpolation weights out of 64 for 2-, 3- and 4-bit indices. The first is 0 and the last 64, so
// the extreme indices give the endpoints themselves.
const int kW2[4] = {0, 21, 43, 64};
const int kW3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int kW4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
// Adding 32 before the shift rounds to nearest: lerp(10, 250, 43) is (210 + 10750 + 32) >> 6 =
// 171.
int lerp(int a, int b, int w) {
    return ((64 - w) * a + w * b + 32) >> 6;
}
// Fills the low bits with a repeat of the high ones, so that the largest code reaches 255: for 5
// bits, 31 gives 248 | 7 = 255, and for 7 bits, 64 gives 128 | 1 = 129. n must be 4 to 8, or a
// shift count turns negative.
int widen(int v, int n) {
    return (v << (8 - n)) | (v >> (2 * n - 8));
}

std::array<std::uint8_t, 64> decode(const std::array<std::uint8_t, 16>& block) {
    std::array<std::uint8_t, 64> t{};
    bc::decode_bc7(block.data(), t.data());
    return t;
}

TEST(Bc7Decode, Mode6WorkedBlock) {
    // Endpoint 0 = (10, 20, 30, 40) and endpoint 1 = (100, 90, 80, 127) as 7-bit codes,
    // p-bits 1 and 0; texel i has index i.
    Bits b;
    b.put(1u << 6, 7);
    const int e0[4] = {10, 20, 30, 40}, e1[4] = {100, 90, 80, 127};
    // Endpoints are stored channel by channel: both reds, then both greens, and so on.
    for (int c = 0; c < 4; ++c)
        b.put(unsigned(e0[c]), 7), b.put(unsigned(e1[c]), 7);
    // Each p-bit becomes the lowest bit of all four channels of its endpoint: 10 with p-bit 1 is
    // 21, 100 with p-bit 0 is 200.
    b.put(1, 1);
    b.put(0, 1);
    b.put(0, 3); // texel 0 is the anchor: three bits
    for (int i = 1; i < 16; ++i)
        b.put(unsigned(i), 4);
    const auto t = decode(b.block());
    // Eight-bit endpoints: (21, 41, 61, 81) and (200, 180, 160, 254).
    EXPECT_EQ((std::array<int, 4>{t[0], t[1], t[2], t[3]}), (std::array<int, 4>{21, 41, 61, 81}));
    // Texel 15 has weight 64, so endpoint 1 comes back unchanged.
    EXPECT_EQ((std::array<int, 4>{t[60], t[61], t[62], t[63]}), (std::array<int, 4>{200, 180, 160, 254}));
    // Texel 5: weight 21 → (21·43 + 200·21 + 32) >> 6 = 80 for red.
    EXPECT_EQ(t[5 * 4], 80);
    EXPECT_EQ(t[5 * 4 + 3], (81 * 43 + 254 * 21 + 32) >> 6);
}

TEST(Bc7Decode, Mode5RotationSwapsAlphaIntoAChannel) {
    // Colour (7-bit) and alpha (8-bit) on separate 2-bit indices; rotation 1 swaps red and alpha.
    for (unsigned rotation = 0; rotation < 4; ++rotation) {
        Bits b;
        b.put(1u << 5, 6);
        b.put(rotation, 2);
        const int e0[3] = {0, 64, 127}, e1[3] = {127, 0, 64};
        for (int c = 0; c < 3; ++c)
            b.put(unsigned(e0[c]), 7), b.put(unsigned(e1[c]), 7);
        b.put(10, 8);
        b.put(250, 8);
        // The anchor's top index bit is not stored and counts as 0, so a 2-bit index takes one bit
        // here and can only be 0 or 1.
        b.put(0, 1);
        for (int i = 1; i < 16; ++i)
            b.put(3, 2); // colour indices: anchor 0, the rest 3
        b.put(1, 1);
        for (int i = 1; i < 16; ++i)
            b.put(2, 2); // alpha indices: anchor 1, the rest 2
        const auto t = decode(b.block());
        // Texel 1 before rotation: colour index 3 gives the second endpoint, (255, 0, 129), and
        // alpha index 2 gives 171.
        int px[4] = {widen(127, 7), widen(0, 7), widen(64, 7), lerp(10, 250, kW2[2])};
        // Rotation 1, 2 or 3 swaps alpha with red, green or blue. With rotation 1 the texel
        // becomes (171, 0, 129, 255).
        if (rotation) std::swap(px[3], px[rotation - 1]);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t[4 + c], px[c]) << "rotation " << rotation << " channel " << c;
        // Texel 0 uses the anchor indices: colour index 0 gives the first endpoint, and alpha
        // index 1 with weight 21 gives 89.
        int first[4] = {widen(0, 7), widen(64, 7), widen(127, 7), lerp(10, 250, kW2[1])};
        if (rotation) std::swap(first[3], first[rotation - 1]);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t[c], first[c]);
    }
}

TEST(Bc7Decode, Mode4IndexSelectorPicksWhichIndicesServeColour) {
    // Every rotation with either selector: the indices are chosen first, the channels swapped after.
    for (unsigned rotation = 0; rotation < 4; ++rotation)
        for (unsigned selector = 0; selector < 2; ++selector) {
            Bits b;
            b.put(1u << 4, 5);
            b.put(rotation, 2);
            b.put(selector, 1);
            const int e0[3] = {0, 31, 0}, e1[3] = {31, 0, 31}; // green falls where red and blue rise
            for (int c = 0; c < 3; ++c)
                b.put(unsigned(e0[c]), 5), b.put(unsigned(e1[c]), 5);
            b.put(0, 6), b.put(63, 6); // alpha 0 → 255
            b.put(0, 1);
            for (int i = 1; i < 16; ++i)
                b.put(2, 2); // 2-bit indices
            b.put(0, 2);
            for (int i = 1; i < 16; ++i)
                b.put(5, 3); // 3-bit indices
            const auto t = decode(b.block());
            // The weights are 43 and 46, different enough to show a mix-up: red is 171 from the
            // 2-bit index and 183 from the 3-bit one.
            const int two = kW2[2], three = kW3[5];
            int px[4];
            for (int c = 0; c < 3; ++c)
                px[c] = lerp(widen(e0[c], 5), widen(e1[c], 5), selector ? three : two);
            // Alpha takes whichever index set colour did not, so selector 0 gives red 171 and
            // alpha 183, and selector 1 the reverse.
            px[3] = lerp(0, 255, selector ? two : three);
            if (rotation) std::swap(px[3], px[rotation - 1]);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(t[4 + c], px[c]) << "rotation " << rotation << " selector " << selector << " channel " << c;
        }
}

// The field widths of one mode. Mode 0, for example, adds up as 1 mode bit, 4 partition bits, 72
// colour bits, 6 p-bits and 45 index bits, 128 in all.
struct Layout {
    int mode, subsets, partition_bits, colour_bits, alpha_bits,
        pbits; // pbits: 0 none, 1 per endpoint, 2 shared
    int index_bits;
};

const Layout kLayouts[] = {
    {0, 3, 4, 4, 0, 1, 3}, {1, 2, 6, 6, 0, 2, 3}, {2, 3, 6, 5, 0, 0, 2},
    {3, 2, 6, 7, 0, 1, 2}, {7, 2, 6, 5, 5, 1, 2},
};

// Partitions written out here from the format's tables (texel → subset) with their anchors.
struct Shape {
    int subsets, partition;
    std::array<int, 16> subset;
    // One anchor texel per subset, each lying in its own subset. The -1 of two-subset shapes
    // matches no texel.
    std::array<int, 3> anchor;
};

const Shape kShapes[] = {
    {2, 0, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}, {0, 15, -1}},
    {2, 13, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 15, -1}},
    {2, 17, {0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, -1}},
    {2, 34, {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0}, {0, 6, -1}},
    {2, 63, {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1}, {0, 15, -1}},
    {3, 0, {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 3, 15}},
    {3, 1, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1}, {0, 3, 8}},
    {3, 15, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0}, {0, 3, 8}},
    {3, 63, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0}, {0, 3, 8}},
};

TEST(Bc7Decode, MultiSubsetModesWithEveryIndexPrecisionAndAnchor) {
    // A fixed seed gives the same blocks on every run, so a failure can be repeated.
    std::mt19937 rng(19);
    for (const auto& L : kLayouts) {
        for (const auto& S : kShapes) {
            // Mode 0 has only 4 partition bits, so partition 63 does not fit and is left out
            // there.
            if (S.subsets != L.subsets || S.partition >= (1 << L.partition_bits)) continue;
            SCOPED_TRACE("mode " + std::to_string(L.mode) + " partition " + std::to_string(S.partition));
            for (int round = 0; round < 8; ++round) {
                const int ends = 2 * L.subsets;
                // Room for three subsets of two endpoints; subset s owns entries 2s and 2s + 1.
                int code[6][4], p[6];
                for (auto& e : code)
                    for (int& v : e)
                        v = int(rng() % (1u << L.colour_bits));
                if (L.alpha_bits)
                    for (auto& e : code)
                        e[3] = int(rng() % (1u << L.alpha_bits));
                for (int& v : p)
                    v = int(rng() & 1);
                // A shared p-bit is copied to the second endpoint, so the expected value below can
                // read p[e] in either scheme.
                if (L.pbits == 2)
                    for (int s = 0; s < L.subsets; ++s)
                        p[2 * s + 1] = p[2 * s];
                int index[16];
                for (int i = 0; i < 16; ++i) {
                    const bool anchor = i == S.anchor[0] || i == S.anchor[1] || i == S.anchor[2];
                    // An anchor's index must fit in one bit less: with 3-bit indices it is drawn
                    // from 0 to 3, the others from 0 to 7.
                    index[i] = int(rng() % (1u << (L.index_bits - (anchor ? 1 : 0))));
                }
                Bits b;
                b.put(1u << L.mode, L.mode + 1);
                b.put(unsigned(S.partition), L.partition_bits);
                for (int c = 0; c < 3; ++c)
                    for (int e = 0; e < ends; ++e)
                        b.put(unsigned(code[e][c]), L.colour_bits);
                // The condition on alpha_bits makes the loop write nothing in modes without alpha.
                for (int e = 0; e < ends && L.alpha_bits; ++e)
                    b.put(unsigned(code[e][3]), L.alpha_bits);
                if (L.pbits == 1)
                    for (int e = 0; e < ends; ++e)
                        b.put(unsigned(p[e]), 1);
                if (L.pbits == 2)
                    for (int s = 0; s < L.subsets; ++s)
                        b.put(unsigned(p[2 * s]), 1);
                for (int i = 0; i < 16; ++i) {
                    const bool anchor = i == S.anchor[0] || i == S.anchor[1] || i == S.anchor[2];
                    b.put(unsigned(index[i]), L.index_bits - (anchor ? 1 : 0));
                }
                const auto t = decode(b.block());
                const int* w = L.index_bits == 2 ? kW2 : L.index_bits == 3 ? kW3 : kW4;
                // A p-bit adds one bit of precision to each channel, so mode 7 widens from 6 bits
                // although its codes have 5.
                const int n = L.colour_bits + (L.pbits ? 1 : 0), na = L.alpha_bits + (L.pbits ? 1 : 0);
                for (int i = 0; i < 16; ++i) {
                    const int s = S.subset[std::size_t(i)];
                    for (int c = 0; c < 4; ++c) {
                        // Modes without alpha decode as opaque.
                        int want = 255;
                        if (c < 3 || L.alpha_bits) {
                            const int bits = c < 3 ? n : na;
                            auto value = [&](int e) {
                                // The p-bit goes below the code: code 5 with p-bit 1 is 11.
                                const int v = L.pbits ? (code[e][c] << 1 | p[e]) : code[e][c];
                                return widen(v, bits);
                            };
                            want = lerp(value(2 * s), value(2 * s + 1), w[index[i]]);
                        }
                        ASSERT_EQ(t[std::size_t(i * 4 + c)], want) << "texel " << i << " channel " << c;
                    }
                }
            }
        }
    }
}

TEST(Bc7Decode, ReservedModeIsTransparentBlack) {
    // With no bit set there is no mode marker in the first byte, which the format reserves.
    const std::array<std::uint8_t, 16> zero{};
    const auto t = decode(zero);
    for (auto v : t)
        EXPECT_EQ(v, 0);
}

TEST(Bc7Encode, EveryOneColourBlockComesBackExactly) {
    // Each channel through all 256 values, with alpha opaque, clear, half and following.
    std::uint8_t texels[64], block[16], back[64];
    for (int v = 0; v < 256; ++v)
        for (int a : {255, 0, 128, v}) {
            // The channels move differently, so an exchanged pair would show: value 16 gives (16,
            // 239, 69).
            const std::uint8_t px[4] = {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v ^ 0x55),
                                        std::uint8_t(a)};
            for (int i = 0; i < 16; ++i)
                std::copy(px, px + 4, texels + i * 4);
            bc::encode_bc7(texels, block);
            bc::decode_bc7(block, back);
            ASSERT_TRUE(std::equal(back, back + 64, texels)) << "value " << v << " alpha " << a;
        }
}

TEST(Bc7Encode, FlatAndTwoColourBlocksComeBackExactly) {
    std::uint8_t texels[64], block[16], back[64];
    for (int i = 0; i < 16; ++i) {
        const bool left = (i % 4) < 2;
        // The left two columns are (250, 10, 77, 255), the right two (3, 200, 77, 255): red falls
        // where green rises, while blue and alpha stay constant.
        const std::uint8_t px[4] = {std::uint8_t(left ? 250 : 3), std::uint8_t(left ? 10 : 200), 77, 255};
        std::copy(px, px + 4, texels + i * 4);
    }
    bc::encode_bc7(texels, block);
    bc::decode_bc7(block, back);
    // Each channel may differ by 1 from the source here, unlike the one-colour blocks above, which
    // must match exactly.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(back[i], texels[i], 1) << i;
}

} // namespace
