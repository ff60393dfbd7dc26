// Block-compression speed (Mpixel/s on one core) and quality (PSNR) of our encoder on
// the test pictures, side by side with libsquish and NVIDIA Texture Tools where they
// are installed, and the throughput of the luma SSIM.
#include "textures/codec.hpp"
#include "textures/codec_corpus.hpp"
#include "textures/image.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <unistd.h>

#ifdef ZZ_HAVE_SQUISH
#include <dlfcn.h>
#include <squish.h>
#endif
#ifdef ZZ_HAVE_NVTT
#include <nvtt/nvtt.h>
#endif

using namespace zz::textures;
namespace tt = zz::textures::testing;

namespace {

using Encode = std::function<std::vector<std::uint8_t>(const Image&, DxgiFormat)>;

std::vector<std::uint8_t> ours(const Image& img, DxgiFormat f) {
    auto t = encode_texture(img, f, 1);
    return t ? std::move(t->data) : std::vector<std::uint8_t>{};
}

// PSNR of the blocks as our decoder reads them (checked against libsquish and nvdecompress in the tests).
double block_psnr(const Image& src, std::vector<std::uint8_t> blocks, DxgiFormat f, int channels) {
    DdsTexture t;
    t.header.width = src.width;
    t.header.height = src.height;
    t.dx10 = DdsDx10Header{std::uint32_t(f), 3, 0, 1, 0};
    t.data = std::move(blocks);
    auto img = decode_top_level(t);
    return img ? tt::psnr(src, *img, channels) : 0.0;
}

void run(benchmark::State& st, const Encode& encode, DxgiFormat f, const std::string& prefix, int channels) {
    const auto pictures = tt::corpus(prefix);
    std::size_t pixels = 0;
    for (const auto& p : pictures)
        pixels += std::size_t(p.image.width) * p.image.height;
    for (auto _ : st)
        for (const auto& p : pictures)
            benchmark::DoNotOptimize(encode(p.image, f));
    double db = 0;
    for (const auto& p : pictures)
        db += block_psnr(p.image, encode(p.image, f), f, channels);
    st.counters["PSNR_dB"] = db / double(pictures.size());
    st.counters["Mpix_per_s"] =
        benchmark::Counter(double(pixels) * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

#ifdef ZZ_HAVE_SQUISH
// libnvtt carries its own copy of squish's classes: libsquish is loaded with its own
// symbols first so that neither library calls into the other.
using SquishCompress = void (*)(const squish::u8*, int, int, void*, int, float*);

SquishCompress squish_compress() {
    static SquishCompress fn = [] {
        void* lib = dlopen("libsquish.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        return lib ? reinterpret_cast<SquishCompress>(dlsym(lib, "_ZN6squish13CompressImageEPKhiiPviPf"))
                   : nullptr;
    }();
    return fn;
}

Encode squish_encoder(int fit) {
    return [fit](const Image& img, DxgiFormat f) {
        const int flags = fit | (f == DxgiFormat::bc1_unorm ? squish::kDxt1 : squish::kBc5);
        const std::size_t block = f == DxgiFormat::bc1_unorm ? 8 : 16;
        std::vector<std::uint8_t> out(std::size_t((img.width + 3) / 4) * ((img.height + 3) / 4) * block);
        if (auto fn = squish_compress())
            fn(img.rgba.data(), int(img.width), int(img.height), out.data(), flags, nullptr);
        return out;
    };
}
#endif

#ifdef ZZ_HAVE_NVTT
struct Collect : nvtt::OutputHandler {
    std::vector<std::uint8_t> bytes;
    void beginImage(int, int, int, int, int, int) override {}
    bool writeData(const void* data, int size) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    }
};

Encode nvtt_encoder(nvtt::Quality quality) {
    return [quality](const Image& img, DxgiFormat f) {
        std::vector<std::uint8_t> bgra = img.rgba;
        for (std::size_t i = 0; i < bgra.size(); i += 4)
            std::swap(bgra[i], bgra[i + 2]);
        nvtt::InputOptions in;
        in.setTextureLayout(nvtt::TextureType_2D, int(img.width), int(img.height));
        in.setMipmapData(bgra.data(), int(img.width), int(img.height));
        in.setMipmapGeneration(false);
        nvtt::CompressionOptions co;
        co.setFormat(f == DxgiFormat::bc1_unorm ? nvtt::Format_BC1 : nvtt::Format_BC5);
        co.setQuality(quality);
        Collect sink;
        nvtt::OutputOptions oo;
        oo.setOutputHandler(&sink);
        oo.setOutputHeader(false);
        nvtt::Compressor c;
        c.enableCudaAcceleration(false);
        c.process(in, co, oo);
        return sink.bytes;
    };
}
#endif

void ssim_throughput(benchmark::State& st) {
    const std::uint32_t side = std::uint32_t(st.range(0));
    std::mt19937 rng(7);
    std::vector<std::uint8_t> x(std::size_t(side) * side * 4), y(x.size());
    for (auto& v : x)
        v = std::uint8_t(rng());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = std::uint8_t(x[i] + (rng() & 7));
    for (auto _ : st)
        benchmark::DoNotOptimize(ssim_luma(x, y, side, side));
    // Pixels visited: images of 2048 or more on a side are sampled at every other window.
    const double visited = side >= 2048 ? double(side) * side / 4 : double(side) * side;
    st.counters["Mpix_per_s"] =
        benchmark::Counter(double(side) * side * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
    st.counters["visited_Mpix_per_s"] =
        benchmark::Counter(visited * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
#ifdef ZZ_HAVE_SQUISH
    // Debian's libsquish spreads an image over all cores with OpenMP: measure it on one.
    if (!std::getenv("OMP_NUM_THREADS")) {
        setenv("OMP_NUM_THREADS", "1", 1);
        execv("/proc/self/exe", argv);
    }
#endif
    struct Row {
        const char* name;
        Encode encode;
    };
    std::vector<Row> bc15 = {{"ours", ours}};
#ifdef ZZ_HAVE_SQUISH
    bc15.push_back({"libsquish_cluster_fit", squish_encoder(squish::kColourClusterFit)});
    bc15.push_back({"libsquish_range_fit", squish_encoder(squish::kColourRangeFit)});
#endif
#ifdef ZZ_HAVE_NVTT
    bc15.push_back({"nvtt_fastest", nvtt_encoder(nvtt::Quality_Fastest)});
    bc15.push_back({"nvtt_normal", nvtt_encoder(nvtt::Quality_Normal)});
#endif
    for (const auto& r : bc15) {
        benchmark::RegisterBenchmark(
            (std::string("BC1/photos/") + r.name).c_str(),
            [r](benchmark::State& st) { run(st, r.encode, DxgiFormat::bc1_unorm, "photo_", 3); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (std::string("BC5/normals/") + r.name).c_str(),
            [r](benchmark::State& st) { run(st, r.encode, DxgiFormat::bc5_unorm, "normal_", 2); })
            ->Unit(benchmark::kMillisecond);
    }
    for (auto [prefix, channels] : {std::pair{"photo_", 4}, {"ui_", 4}, {"mask_", 4}, {"normal_", 3}}) {
        benchmark::RegisterBenchmark((std::string("BC7/") + prefix + "ours").c_str(),
                                     [prefix, channels](benchmark::State& st) {
                                         run(st, ours, DxgiFormat::bc7_unorm, prefix, channels);
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ssim_luma", ssim_throughput)
        ->Arg(1024)
        ->Arg(2048)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
