#pragma once
// The fixed pictures of the codec tests and benchmark (tests/textures/corpus), and the
// error measures both report.
#include "textures/image.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::textures::testing {

inline std::filesystem::path corpus_dir() {
    return ZZ_TEXTURE_CORPUS;
}

inline Image load_png(const std::filesystem::path& path) {
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(path.string().c_str(), &w, &h, &n, 4);
    Image img;
    if (!px) return img;
    img.width = std::uint32_t(w);
    img.height = std::uint32_t(h);
    img.rgba.assign(px, px + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(px);
    return img;
}

struct Picture {
    std::string name;
    Image image;
};

// The corpus pictures whose names start with `prefix` ("photo_", "normal_", "ui_", "mask_"), sorted.
inline std::vector<Picture> corpus(const std::string& prefix = "",
                                   const std::filesystem::path& dir = corpus_dir()) {
    std::vector<Picture> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png" || !name.starts_with(prefix)) continue;
        out.push_back({name, load_png(e.path())});
    }
    std::sort(out.begin(), out.end(), [](const Picture& a, const Picture& b) { return a.name < b.name; });
    return out;
}

// Peak signal-to-noise ratio in dB over the first `channels` channels of every pixel.
inline double psnr(const Image& a, const Image& b, int channels, int first_channel = 0) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
        for (int c = first_channel; c < first_channel + channels; ++c) {
            const double d = double(a.rgba[i + std::size_t(c)]) - double(b.rgba[i + std::size_t(c)]);
            sum += d * d;
            ++n;
        }
    }
    if (n == 0 || sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

} // namespace zz::textures::testing
