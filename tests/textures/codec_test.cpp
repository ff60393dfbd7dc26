/*
 * Exercises the DDS container and the texture codec from header bytes up to picture quality. The
 * container tests fill a DdsTexture by hand, serialise it and read it back, or ask the format, mip
 * and dimension queries about it. The codec tests send generated or corpus pictures through
 * encode_texture and decode_top_level, then compare sizes, pixels, PSNR or alpha crossings. BC2
 * and BC6H, which encode_texture refuses, are decoded from blocks built by hand. One test switches
 * the process-wide vector setting of the encoders and has to put it back for those that follow.
 */
#include "textures/bc.hpp"
#include "textures/codec.hpp"
#include "textures/codec_corpus.hpp"
#include "textures/dds.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#ifdef ZZ_HAVE_SQUISH
#include <squish.h>
#endif

using namespace zz;
using namespace zz::textures;
namespace tt = zz::textures::testing;

namespace {

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
    // Starts with no pixels and appends four bytes for each one, so the buffer ends at exactly
    // w·h·4 bytes.
    Image img{w, h, {}};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        img.rgba.insert(img.rgba.end(), px.begin(), px.end());
    return img;
}

Image decode_or_die(const DdsTexture& t) {
    auto img = decode_top_level(t);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The failure is recorded and an empty Image goes back to the caller.
    EXPECT_TRUE(img.has_value()) << (img ? "" : img.error());
    return img ? *img : Image{};
}

// ---- DDS container ----

TEST(DdsFile, LegacyAndDx10HeadersRoundTripWithTheirSizes) {
    for (bool dx10 : {false, true}) {
        DdsTexture t;
        t.header.flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000;
        t.header.width = 8;
        t.header.height = 4;
        t.header.mip_map_count = 4;
        // A marker in a reserved word shows that fields the codec has no use for survive the round
        // trip too.
        t.header.reserved1[10] = 77;
        t.header.pf_flags = 0x4;
        t.header.pf_fourcc = dx10 ? dds_fourcc("DX10") : dds_fourcc("DXT1");
        t.header.caps = 0x1000;
        if (dx10) t.dx10 = DdsDx10Header{98, 3, 0, 1, 0};
        // Five bytes are no valid level for an 8×4 picture: the container carries its payload as
        // it is and leaves the size check to the decoder.
        t.data = {1, 2, 3, 4, 5};
        const auto bytes = serialize_dds(t);
        // 4 bytes of magic and 124 of header make 128; the DX10 part adds 20, making 148. With the
        // payload the files are 133 and 153 bytes long.
        ASSERT_EQ(bytes.size(), (dx10 ? 148u : 128u) + 5u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ");
        // Low byte of the little-endian header size, which directly follows the magic.
        EXPECT_EQ(bytes[4], 124);
        EXPECT_EQ(bytes[dx10 ? 148 : 128], 1);
        auto back = read_dds(bytes);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->header.reserved1[10], 77u);
        EXPECT_EQ(back->dx10.has_value(), dx10);
        EXPECT_EQ(back->data, t.data);
        EXPECT_EQ(serialize_dds(*back), bytes);
        EXPECT_EQ(dds_format(*back), dx10 ? DxgiFormat::bc7_unorm : DxgiFormat::bc1_unorm);
        EXPECT_EQ(dds_mip_count(*back), 4u);
        auto head = read_dds_header(std::span(bytes).first(kDdsMaxHeaderBytes));
        ASSERT_TRUE(head);
        EXPECT_TRUE(head->data.empty());

        std::vector<std::uint8_t> written;
        // The sink appends what it is given, so the comparison holds whether the file arrives in
        // one piece or in several.
        ASSERT_TRUE(write_dds_file(t, [&](std::span<const std::uint8_t> b) -> Result<void> {
            written.insert(written.end(), b.begin(), b.end());
            return {};
        }));
        EXPECT_EQ(written, bytes);
        // An error from the sink must end the write and reach the caller.
        EXPECT_FALSE(
            write_dds_file(t, [](std::span<const std::uint8_t>) -> Result<void> { return fail("voll"); }));
    }
}

TEST(DdsFile, BrokenHeadersAreRefused) {
    DdsTexture t;
    t.header.pf_flags = 0x4;
    t.header.pf_fourcc = dds_fourcc("DX10");
    t.dx10 = DdsDx10Header{};
    // Without pixel data this is 148 bytes. Cutting it to 140 leaves the base header whole but
    // only 12 of the 20 DX10 bytes; 100 bytes end inside the base header.
    auto bytes = serialize_dds(t);
    EXPECT_FALSE(read_dds(std::span(bytes).first(140))); // DX10 part cut off
    EXPECT_FALSE(read_dds(std::span(bytes).first(100)));
    auto bad_magic = bytes;
    bad_magic[0] = 'X';
    EXPECT_FALSE(read_dds(bad_magic));
    auto bad_size = bytes;
    // The size field must be exactly 124; a smaller value is not taken for a shorter header.
    bad_size[4] = 120;
    EXPECT_FALSE(read_dds(bad_size));
}

TEST(DdsFile, FormatOfLegacyPixelFormats) {
    struct Case {
        std::uint32_t flags, fourcc, bits, r, g, b, a;
        DxgiFormat want;
    };
    // With 0x4 set the fourcc alone decides and the masks stay zero. The other rows are decided by
    // bit count and masks: on a little-endian layout a red mask of 0xFF is the first byte in
    // memory, hence RGBA, while 0xFF0000 is the third, hence BGRA. DXT2 and DXT4 differ from DXT3
    // and DXT5 in the meaning of their colours, not in block layout, so they share a format.
    const Case cases[] = {
        {0x4, dds_fourcc("DXT1"), 0, 0, 0, 0, 0, DxgiFormat::bc1_unorm},
        {0x4, dds_fourcc("DXT2"), 0, 0, 0, 0, 0, DxgiFormat::bc2_unorm},
        {0x4, dds_fourcc("DXT3"), 0, 0, 0, 0, 0, DxgiFormat::bc2_unorm},
        {0x4, dds_fourcc("DXT4"), 0, 0, 0, 0, 0, DxgiFormat::bc3_unorm},
        {0x4, dds_fourcc("DXT5"), 0, 0, 0, 0, 0, DxgiFormat::bc3_unorm},
        {0x4, dds_fourcc("ATI1"), 0, 0, 0, 0, 0, DxgiFormat::bc4_unorm},
        {0x4, dds_fourcc("BC4U"), 0, 0, 0, 0, 0, DxgiFormat::bc4_unorm},
        {0x4, dds_fourcc("BC4S"), 0, 0, 0, 0, 0, DxgiFormat::bc4_snorm},
        {0x4, dds_fourcc("ATI2"), 0, 0, 0, 0, 0, DxgiFormat::bc5_unorm},
        {0x4, dds_fourcc("BC5U"), 0, 0, 0, 0, 0, DxgiFormat::bc5_unorm},
        {0x4, dds_fourcc("BC5S"), 0, 0, 0, 0, 0, DxgiFormat::bc5_snorm},
        {0x4, dds_fourcc("RXGB"), 0, 0, 0, 0, 0, DxgiFormat::unknown},
        {0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, DxgiFormat::r8g8b8a8_unorm},
        {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, DxgiFormat::b8g8r8a8_unorm},
        {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, DxgiFormat::unknown}, // BGRX
        {0x41, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, DxgiFormat::unknown},
    };
    for (const auto& c : cases) {
        DdsTexture t;
        t.header.pf_flags = c.flags;
        t.header.pf_fourcc = c.fourcc;
        t.header.pf_rgb_bit_count = c.bits;
        t.header.pf_r_mask = c.r;
        t.header.pf_g_mask = c.g;
        t.header.pf_b_mask = c.b;
        t.header.pf_a_mask = c.a;
        EXPECT_EQ(dds_format(t), c.want) << std::hex << c.fourcc << " " << c.r;
    }
    DdsTexture dx10;
    // Pairs of stored DXGI number and expected answer. The typeless numbers 97 and 27 resolve to
    // the plain unorm format of their family, and numbers the codec does not handle come back as
    // unknown instead of being cast to the enum.
    for (auto [stored, want] : {std::pair{98u, DxgiFormat::bc7_unorm},
                                {97u, DxgiFormat::bc7_unorm},
                                {27u, DxgiFormat::r8g8b8a8_unorm},
                                {88u, DxgiFormat::unknown},
                                {95u, DxgiFormat::bc6h_uf16},
                                {2u, DxgiFormat::unknown}}) {
        // The rest of the header keeps its defaults, so the answer can come only from the DX10
        // part.
        dx10.dx10 = DdsDx10Header{stored, 3, 0, 1, 0};
        EXPECT_EQ(dds_format(dx10), want) << stored;
    }
}

TEST(DdsFile, MipCountAndTwoDimensionality) {
    DdsTexture t;
    t.header.mip_map_count = 5;
    // The stored 5 does not count until flag 0x20000 declares the field valid.
    EXPECT_EQ(dds_mip_count(t), 1u); // no flag
    t.header.flags = 0x20000;
    EXPECT_EQ(dds_mip_count(t), 5u);
    t.header.mip_map_count = 0;
    // A declared count of 0 still means one level, so a caller looping over the levels always
    // reaches the top one.
    EXPECT_EQ(dds_mip_count(t), 1u);

    EXPECT_TRUE(dds_is_two_dimensional(t));
    // Each variant below copies the accepted texture and changes one trait, so a refusal can be
    // put down to that trait.
    auto cube = t;
    cube.header.caps2 = 0x200 | 0xFC00;
    EXPECT_FALSE(dds_is_two_dimensional(cube));
    auto volume = t;
    volume.header.depth = 4;
    EXPECT_FALSE(dds_is_two_dimensional(volume));
    auto array = t;
    // Six array slices without any cube flag: the array size alone rules the texture out.
    array.dx10 = DdsDx10Header{98, 3, 0, 6, 0};
    EXPECT_FALSE(dds_is_two_dimensional(array));
    auto dx10_cube = t;
    dx10_cube.dx10 = DdsDx10Header{98, 3, 0x4, 1, 0};
    EXPECT_FALSE(dds_is_two_dimensional(dx10_cube));
    auto plain = t;
    // The counterpart to the two above: a DX10 part with one slice and no cube flag is still
    // two-dimensional.
    plain.dx10 = DdsDx10Header{98, 3, 0, 1, 0};
    EXPECT_TRUE(dds_is_two_dimensional(plain));
}

// ---- encode_texture ----

TEST(TextureCodec, EncodedFilesReadBackAsTheirFormatWithTheFullChain) {
    const Image img = tt::load_png(tt::corpus_dir() / "photo_rock.png");
    ASSERT_EQ(img.width, 128u);
    struct Case {
        // `legacy` tells whether the format fits the old header without a DX10 part; `top_bytes`
        // is the size of the 128×128 level.
        DxgiFormat format;
        bool legacy;
        std::size_t top_bytes;
    };
    // 128×128 texels are 32·32 = 1024 blocks: 8192 bytes at 8 per block, 16384 at 16. Uncompressed
    // it is 128·128·4 = 65536, a value the checks below also use to recognise the uncompressed
    // formats.
    const Case cases[] = {
        {DxgiFormat::bc1_unorm, true, 8192},
        {DxgiFormat::bc1_unorm_srgb, false, 8192},
        {DxgiFormat::bc3_unorm, true, 16384},
        {DxgiFormat::bc3_unorm_srgb, false, 16384},
        {DxgiFormat::bc4_unorm, true, 8192},
        {DxgiFormat::bc4_snorm, false, 8192},
        {DxgiFormat::bc5_unorm, true, 16384},
        {DxgiFormat::bc5_snorm, false, 16384},
        {DxgiFormat::bc7_unorm, false, 16384},
        {DxgiFormat::bc7_unorm_srgb, false, 16384},
        {DxgiFormat::r8g8b8a8_unorm, true, 65536},
        {DxgiFormat::b8g8r8a8_unorm, true, 65536},
        {DxgiFormat::r8g8b8a8_unorm_srgb, false, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        auto t = encode_texture(img, c.format, 8);
        ASSERT_TRUE(t) << t.error();
        // Going through the serialised bytes tests the header as a reader would see it, not just
        // the fields in memory.
        auto back = read_dds(serialize_dds(*t));
        ASSERT_TRUE(back);
        EXPECT_EQ(dds_format(*back), c.format);
        EXPECT_EQ(back->dx10.has_value(), !c.legacy);
        EXPECT_EQ(dds_mip_count(*back), 8u);
        EXPECT_TRUE(dds_is_two_dimensional(*back));
        EXPECT_EQ(back->header.width, 128u);
        EXPECT_EQ(back->header.caps, 0x1000u | 0x8u | 0x400000u);
        // The field holds the size of the whole top level for block formats, but the bytes of one
        // row for uncompressed ones: 65536 / 128 = 512.
        EXPECT_EQ(back->header.pitch_or_linear_size,
                  c.legacy || c.top_bytes != 65536
                      ? std::uint32_t(c.top_bytes / (c.top_bytes == 65536 ? 128 : 1))
                      : 512u);
        // 128, 64, …, 1: the sum of the levels, blocks never below 4×4.
        std::size_t total = 0;
        // Dividing `top_bytes` by 1024 recovers the bytes per block. For BC1 the levels have 1024
        // + 256 + 64 + 16 + 4 + 1 + 1 + 1 = 1367 blocks, or 10936 bytes. The loop ends when
        // halving 1 gives 0.
        for (std::uint32_t s = 128; s >= 1; s /= 2)
            total += c.top_bytes == 65536 ? std::size_t(s) * s * 4
                                          : std::size_t((s + 3) / 4) * ((s + 3) / 4) * (c.top_bytes / 1024);
        EXPECT_EQ(back->data.size(), total);
    }
    auto one = encode_texture(img, DxgiFormat::bc7_unorm, 1);
    ASSERT_TRUE(one);
    // With a single level the two mipmap bits expected above must be absent.
    EXPECT_EQ(one->header.caps, 0x1000u);
    EXPECT_EQ(dds_mip_count(*one), 1u);
    auto too_many = encode_texture(img, DxgiFormat::bc1_unorm, 40); // capped at the chain's 8 levels
    ASSERT_TRUE(too_many);
    EXPECT_EQ(dds_mip_count(*too_many), 8u);
}

TEST(TextureCodec, RefusesWhatItCannotEncode) {
    const Image img = solid(8, 8, {1, 2, 3, 4});
    EXPECT_FALSE(encode_texture(img, DxgiFormat::bc2_unorm, 1));
    EXPECT_FALSE(encode_texture(img, DxgiFormat::bc6h_uf16, 1));
    EXPECT_FALSE(encode_texture(img, DxgiFormat::unknown, 1));
    EXPECT_FALSE(encode_texture(Image{}, DxgiFormat::bc1_unorm, 1));
    Image short_img = img;
    // An 8×8 picture needs 256 bytes; the encoder must notice the shortfall before reading pixels.
    short_img.rgba.resize(10);
    EXPECT_FALSE(encode_texture(short_img, DxgiFormat::bc7_unorm, 1));
    auto t = encode_texture(img, DxgiFormat::bc7_unorm, 1);
    ASSERT_TRUE(t);
    // Four BC7 blocks take 64 bytes, so 63 leave the last block incomplete.
    t->data.resize(t->data.size() - 1);
    EXPECT_FALSE(decode_top_level(*t));
    // A header that claims a giant size is refused, not allocated (its block count would wrap).
    auto giant = *t;
    // In 32-bit arithmetic 0xFFFFFFFF + 3 wraps to 2, and 2 / 4 is 0 blocks, which even this
    // truncated data would appear to satisfy.
    giant.header.width = giant.header.height = 0xFFFFFFFFu;
    EXPECT_FALSE(decode_top_level(giant));
}

TEST(TextureCodec, UncompressedFormatsKeepThePixels) {
    const Image img = tt::load_png(tt::corpus_dir() / "ui_icon.png");
    // The sRGB format belongs here because it only labels the bytes; any conversion on the way in
    // or out would break the equality.
    for (auto f : {DxgiFormat::r8g8b8a8_unorm, DxgiFormat::b8g8r8a8_unorm, DxgiFormat::r8g8b8a8_unorm_srgb}) {
        auto t = encode_texture(img, f, 1);
        ASSERT_TRUE(t);
        EXPECT_EQ(decode_or_die(*t).rgba, img.rgba);
    }
    auto bgra = encode_texture(solid(1, 1, {10, 20, 30, 40}), DxgiFormat::b8g8r8a8_unorm, 1);
    ASSERT_TRUE(bgra);
    // Pins the stored order itself: red and blue swapped in both directions would pass the round
    // trip above unnoticed.
    EXPECT_EQ(bgra->data, (std::vector<std::uint8_t>{30, 20, 10, 40}));
}

TEST(TextureCodec, OddSizesAndTinyLevels) {
    // 13×7 needs 4×2 blocks whose edges reach beyond the picture, and 2×64 has levels where one
    // side stays at 1 while the other goes on halving.
    for (auto [w, h] : {std::pair{1u, 1u}, {3u, 5u}, {13u, 7u}, {2u, 64u}}) {
        Image img{w, h, {}};
        for (std::uint32_t i = 0; i < w * h; ++i)
            img.rgba.insert(img.rgba.end(), {std::uint8_t(i * 7), std::uint8_t(i * 3), 90, 255});
        for (auto f : {DxgiFormat::bc1_unorm, DxgiFormat::bc3_unorm, DxgiFormat::bc4_unorm,
                       DxgiFormat::bc5_unorm, DxgiFormat::bc7_unorm}) {
            // Asks for more levels than any of these sizes has, so the chain runs down to 1×1.
            auto t = encode_texture(img, f, 20);
            ASSERT_TRUE(t);
            const Image back = decode_or_die(*t);
            EXPECT_EQ(back.width, w);
            EXPECT_EQ(back.height, h);
            // The padding texels of the edge blocks must be cropped away again.
            EXPECT_EQ(back.rgba.size(), std::size_t(w) * h * 4);
        }
    }
}

// ---- quality on the corpus ----

struct Floor {
    // A floor applies to every picture whose name starts with its prefix, in the given format.
    DxgiFormat format;
    const char* prefix;
    int channels;     // colour channels compared, from red on
    double min_psnr;  // over those channels
    double min_alpha; // over alpha on its own; 0 where the format keeps no alpha
};

TEST(TextureCodec, RoundTripReachesItsPsnrOnTheCorpus) {
    // Measured on the corpus; each floor sits a little below what the encoder reaches.
    // Colour and alpha are held apart: an exact alpha must not hide a poor colour.
    const Floor floors[] = {
        {DxgiFormat::bc1_unorm, "photo_", 3, 39.5, 0},     {DxgiFormat::bc1_unorm, "ui_button", 3, 39.5, 0},
        {DxgiFormat::bc3_unorm, "mask_", 3, 42.5, 50.0},   {DxgiFormat::bc3_unorm, "photo_", 3, 39.5, 99.0},
        {DxgiFormat::bc3_unorm, "cutout_", 3, 39.0, 50.0}, {DxgiFormat::bc3_unorm, "icon_", 3, 44.5, 47.0},
        {DxgiFormat::bc4_unorm, "photo_", 1, 48.0, 0},     {DxgiFormat::bc4_unorm, "mask_", 1, 57.0, 0},
        {DxgiFormat::bc5_unorm, "normal_", 2, 35.5, 0},    {DxgiFormat::bc5_snorm, "normal_", 2, 35.5, 0},
        {DxgiFormat::bc7_unorm, "photo_", 3, 44.5, 99.0},  {DxgiFormat::bc7_unorm, "ui_", 3, 48.0, 49.0},
        {DxgiFormat::bc7_unorm, "mask_", 3, 48.5, 51.0},   {DxgiFormat::bc7_unorm, "normal_", 3, 28.5, 99.0},
        {DxgiFormat::bc7_unorm, "cutout_", 3, 42.0, 35.0}, {DxgiFormat::bc7_unorm, "icon_", 3, 51.0, 46.5},
    };
    for (const auto& f : floors) {
        for (const auto& pic : tt::corpus(f.prefix)) {
            auto t = encode_texture(pic.image, f.format, 1);
            ASSERT_TRUE(t);
            const Image back = decode_or_die(*t);
            const double db = tt::psnr(pic.image, back, f.channels);
            // One channel starting at index 3, so alpha alone.
            const double alpha = tt::psnr(pic.image, back, 1, 3);
            std::printf("%-4d %-18s %6.2f dB  alpha %6.2f dB\n", int(f.format), pic.name.c_str(), db, alpha);
            EXPECT_GE(db, f.min_psnr) << pic.name << " format " << int(f.format);
            // Formats that keep no alpha have a floor of 0 here; their value is printed but not
            // judged.
            if (f.min_alpha > 0) {
                EXPECT_GE(alpha, f.min_alpha) << pic.name << " format " << int(f.format);
            }
        }
    }
}

TEST(TextureCodec, Bc7KeepsEveryTexelOfTheCutOutsOnItsSideOfTheAlphaTest) {
    // Each of these pictures has a fit for every block that keeps alpha on its side of
    // 128: a texel that crosses shows or hides itself under alpha testing.
    for (const char* prefix : {"cutout_", "icon_", "mask_", "ui_icon"}) {
        for (const auto& pic : tt::corpus(prefix)) {
            auto t = encode_texture(pic.image, DxgiFormat::bc7_unorm, 1);
            ASSERT_TRUE(t);
            const Image back = decode_or_die(*t);
            int crossings = 0;
            // Counts changes of side, not size of error: 127 turning into 128 is a crossing, 255
            // turning into 130 is not.
            for (std::size_t i = 3; i < back.rgba.size(); i += 4)
                crossings += (pic.image.rgba[i] >= 128) != (back.rgba[i] >= 128);
            EXPECT_EQ(crossings, 0) << pic.name;
        }
    }
}

TEST(TextureCodec, AvxAndSse2PathsWriteTheSameBytes) {
    // The encoders' AVX2 paths must not change a single byte, or a file would depend on
    // the processor that wrote it.
    if (!bc::wide_vectors()) GTEST_SKIP() << "the processor has no AVX2";
    // The switch outlives this test, and a failed ASSERT returns early; the destructor restores it
    // on either path. It is declared after the skip, so a processor without AVX2 never has the
    // wide paths turned on.
    struct Restore {
        ~Restore() { bc::use_wide_vectors(true); }
    } restore;
    for (const auto& pic : tt::corpus()) {
        for (auto f : {DxgiFormat::bc1_unorm, DxgiFormat::bc3_unorm, DxgiFormat::bc7_unorm}) {
            // Set anew for each format, because the previous round leaves the narrow path
            // selected.
            bc::use_wide_vectors(true);
            auto wide = encode_texture(pic.image, f, 1);
            bc::use_wide_vectors(false);
            auto narrow = encode_texture(pic.image, f, 1);
            ASSERT_TRUE(wide && narrow);
            EXPECT_TRUE(wide->data == narrow->data) << pic.name << " format " << int(f);
        }
    }
}

} // namespace

namespace {

TEST(TextureCodec, Bc2AndBc6hTopLevels) {
    // BC2: explicit 4-bit alpha, texel i has alpha i·17; colour endpoints white and black.
    DdsTexture bc2;
    bc2.header.width = bc2.header.height = 4;
    bc2.header.pf_flags = 0x4;
    bc2.header.pf_fourcc = dds_fourcc("DXT3");
    // Alpha nibbles run low half first: 0x10 gives texel 0 the value 0 and texel 1 the value 1,
    // which expands to 17. In the colour half, the final 0x55 is 01 four times, index 1 for the
    // whole last row.
    bc2.data = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55};
    const Image a = decode_or_die(bc2);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a.rgba[std::size_t(i) * 4 + 3], i * 17);
    EXPECT_EQ(a.rgba[0], 255); // rows 0–2 have index 0: white
    // Byte 44 is red of texel 11, the last of row 2; byte 48 is red of texel 12, the first of row
    // 3.
    EXPECT_EQ(a.rgba[44], 255);
    EXPECT_EQ(a.rgba[48], 0); // the last row has index 1: black

    // BC6H mode 11 (one region, 10-bit endpoints): endpoint 0 all zero, endpoint 1 all ones;
    // texel 0 has index 0, the others index 15, far above 1.0: tone-clamped to 255.
    DdsTexture bc6;
    bc6.header.width = bc6.header.height = 4;
    bc6.dx10 = DdsDx10Header{95, 3, 0, 1, 0};
    // Zeroing the block first leaves endpoint 0, in bits 5 to 34, at zero, so only the mode and
    // the set bits below need writing.
    bc6.data.assign(16, 0);
    bc6.data[0] = 0x03;
    // Bits 35..64 hold the second endpoint's 10-bit R, G, B.
    for (int bit = 35; bit < 65; ++bit)
        bc6.data[std::size_t(bit / 8)] |= std::uint8_t(1u << (bit % 8));
    // Starts at 68 because texel 0 has only three index bits, 65 to 67, its top bit being implied
    // zero. The other fifteen texels take four bits each: 15·4 = 60, up to bit 127.
    for (int bit = 68; bit < 128; ++bit)
        bc6.data[std::size_t(bit / 8)] |= std::uint8_t(1u << (bit % 8)); // index 15
    const Image h = decode_or_die(bc6);
    EXPECT_EQ(h.rgba[0], 0);
    EXPECT_EQ(h.rgba[4], 255);
    // The format stores no alpha, so the decoder supplies an opaque one.
    EXPECT_EQ(h.rgba[7], 255);
    // Sixteen texels of three floats; the block decoder gives the values before decode_top_level
    // clamps them to bytes.
    float rgb[48];
    bc::decode_bc6h(bc6.data.data(), rgb, false);
    EXPECT_FLOAT_EQ(rgb[0], 0.0f);
    // Index 15 takes endpoint 1 in full. 1023 unquantises to 0xFFFF, and 65535·31 / 64 rounds down
    // to 0x7BFF, the bit pattern of 65504.
    EXPECT_FLOAT_EQ(rgb[3], 65504.0f); // all ones unquantise to the largest half
}

} // namespace
