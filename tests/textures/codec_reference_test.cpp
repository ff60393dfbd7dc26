// Our BC1–BC5 blocks against independent decoders: libsquish (linked when installed)
// and NVIDIA Texture Tools' nvcompress/nvdecompress (run when on PATH).
#include "textures/bc.hpp"
#include "textures/codec.hpp"
#include "textures/codec_corpus.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifdef ZZ_HAVE_SQUISH
#include <squish.h>
#endif

using namespace zz;
using namespace zz::textures;
namespace tt = zz::textures::testing;
namespace fs = std::filesystem;

namespace {

// Each row ties a block format to the nvcompress flag that makes it, the corpus prefix it is tried
// on, and how many channels to compare. BC4 counts one channel and BC5 two, because the blocks
// store no more and decoders may fill the rest differently.
struct Kind {
    DxgiFormat format;
    const char* nv_flag;
    const char* prefix;
    int channels; // compared from red on
};

// BC1 pictures without alpha: nvcompress -bc1 drops it; masks go through BC3 and BC4.
const Kind kKinds[] = {
    {DxgiFormat::bc1_unorm, "-bc1", "photo_", 3}, {DxgiFormat::bc1_unorm, "-bc1", "ui_button", 3},
    {DxgiFormat::bc3_unorm, "-bc3", "mask_", 4},  {DxgiFormat::bc3_unorm, "-bc3", "ui_", 4},
    {DxgiFormat::bc4_unorm, "-bc4", "photo_", 1}, {DxgiFormat::bc5_unorm, "-bc5", "normal_", 2},
};

// Gives the largest absolute step between two pictures over the first `channels` channels: 200
// against 197 and 10 against 15 give 5. The walk stops at the shorter buffer, so an empty picture
// yields 0; callers compare sizes first or allocate the second picture to match.
int max_difference(const Image& a, const Image& b, int channels) {
    int worst = 0;
    for (std::size_t i = 0; i + 3 < a.rgba.size() && i < b.rgba.size(); i += 4)
        for (int c = 0; c < channels; ++c)
            worst =
                std::max(worst, std::abs(int(a.rgba[i + std::size_t(c)]) - int(b.rgba[i + std::size_t(c)])));
    return worst;
}

#ifdef ZZ_HAVE_SQUISH
// Debian's libsquish 1.15 decodes BC4/BC5 blocks as BC1; nvdecompress covers those.
int squish_flags(DxgiFormat f) {
    // The fallback is right for BC3 alone, so the caller filters out BC4 and BC5 before asking.
    return f == DxgiFormat::bc1_unorm ? squish::kDxt1 : squish::kDxt5;
}

TEST(CodecReference, LibsquishDecodesOurBlocksAsWeDo) {
    for (const auto& k : kKinds) {
        if (k.format != DxgiFormat::bc1_unorm && k.format != DxgiFormat::bc3_unorm) continue;
        for (const auto& pic : tt::corpus(k.prefix)) {
            auto t = encode_texture(pic.image, k.format, 1);
            ASSERT_TRUE(t);
            auto ours = decode_top_level(*t);
            ASSERT_TRUE(ours);
            // libsquish writes into memory the caller owns, so the full RGBA buffer must exist
            // before the call.
            Image theirs{pic.image.width, pic.image.height, std::vector<std::uint8_t>(pic.image.rgba.size())};
            squish::DecompressImage(theirs.rgba.data(), int(theirs.width), int(theirs.height), t->data.data(),
                                    squish_flags(k.format));
            EXPECT_EQ(max_difference(*ours, theirs, k.channels), 0) << pic.name << " " << k.nv_flag;
        }
    }
}
#else
// Keeps the same test name when the library is absent, so the run reports a skip rather than
// silently lacking the test.
TEST(CodecReference, LibsquishDecodesOurBlocksAsWeDo) {
    GTEST_SKIP() << "libsquish is not installed (Debian: libsquish-dev; ./x setup installs it)";
}
#endif

bool have_nvtt() {
    // The shell exits with 0 only if both tools are found.
    return std::system("command -v nvcompress >/dev/null 2>&1 && command -v nvdecompress >/dev/null 2>&1") ==
           0;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
    // Binary mode and the stream-buffer iterator keep every byte, including whitespace. A file
    // that cannot be opened gives an empty vector.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class NvttFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_nvtt())
            GTEST_SKIP() << "nvcompress/nvdecompress not found (Debian: libnvtt-bin; ./x setup installs it)";
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("zz_nvtt_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // After a skipped SetUp the path is still empty and there is nothing to remove. The
        // error_code overload keeps a failed removal from throwing.
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // nvdecompress writes name.tga beside name.dds.
    Image nv_decode(const fs::path& dds) {
        const std::string cmd =
            "cd '" + dir_.string() + "' && nvdecompress '" + dds.filename().string() + "' >/dev/null 2>&1";
        // A failed run gives an empty picture, which the callers catch by checking its width.
        if (std::system(cmd.c_str()) != 0) return {};
        return tt::load_png(fs::path(dds).replace_extension(".tga")); // stb reads TGA too
    }
    fs::path dir_;
};

TEST_F(NvttFolder, WeDecodeNvcompressFilesAsNvdecompressDoes) {
    for (const auto& k : kKinds) {
        for (const auto& pic : tt::corpus(k.prefix)) {
            // The flag is part of the name because one picture is encoded in several formats, such
            // as photo_ files with -bc1 and -bc4.
            const fs::path dds = dir_ / (pic.name + k.nv_flag + ".dds");
            const std::string cmd = "nvcompress -nomips " + std::string(k.nv_flag) + " '" +
                                    (tt::corpus_dir() / pic.name).string() + "' '" + dds.string() +
                                    "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            auto file = read_dds(read_all(dds));
            ASSERT_TRUE(file) << file.error();
            EXPECT_EQ(dds_format(*file), k.format);
            auto ours = decode_top_level(*file);
            ASSERT_TRUE(ours) << ours.error();
            const Image theirs = nv_decode(dds);
            // Must come before the comparison, since max_difference would report 0 for an empty
            // picture.
            ASSERT_EQ(theirs.width, pic.image.width) << "nvdecompress failed on " << dds;
            EXPECT_EQ(max_difference(*ours, theirs, k.channels), 0) << pic.name << " " << k.nv_flag;
        }
    }
}

// The reverse direction: our encoder and our DDS writer produce the file, and the foreign tool
// must accept its header and mip chain. The pixels compared are those of the top level.
TEST_F(NvttFolder, NvdecompressReadsOurFilesAsWeDo) {
    for (const auto& k : kKinds) {
        for (const auto& pic : tt::corpus(k.prefix)) {
            auto t = encode_texture(pic.image, k.format, 8);
            ASSERT_TRUE(t);
            const fs::path dds = dir_ / (pic.name + "_ours" + k.nv_flag + ".dds");
            {
                const auto bytes = serialize_dds(*t);
                // The temporary stream closes at the end of this statement, so the file is
                // complete on disk before nvdecompress opens it.
                std::ofstream(dds, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            }
            auto ours = decode_top_level(*t);
            ASSERT_TRUE(ours);
            const Image theirs = nv_decode(dds);
            ASSERT_EQ(theirs.width, pic.image.width) << "nvdecompress failed on " << dds;
            EXPECT_EQ(max_difference(*ours, theirs, k.channels), 0) << pic.name << " " << k.nv_flag;
        }
    }
}

} // namespace
