#include "textures/demo.hpp"

#include "core/text.hpp"
#include "shell/data_dirs.hpp"
#include "textures/codec.hpp"
#include "textures/dds.hpp"
#include "textures/file_io.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace zz::textures {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

Image generate(std::uint32_t size, const std::function<Pixel(std::uint32_t, std::uint32_t)>& pixel) {
    Image img{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
    auto* out = img.rgba.data();
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x, out += 4) {
            const auto p = pixel(x, y);
            std::copy(p.begin(), p.end(), out);
        }
    return img;
}

std::uint8_t clamp_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

struct DemoTexture {
    const char* folder;
    const char* name;
    Image (*pixels)();
    DxgiFormat format;
};

} // namespace

Image demo_stone_wall_albedo() {
    return generate(2048, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        const std::uint32_t c = ((x >> 7) & 1) == ((y >> 7) & 1) ? 18 : 0;
        return {static_cast<std::uint8_t>(c + x * 255 / 8192 + 90),
                static_cast<std::uint8_t>(y * 255 / 8192 + c + 85), static_cast<std::uint8_t>(c + 80), 255};
    });
}

Image demo_crate_metal_rough() {
    return generate(2048, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        const auto g = clamp_byte(std::sin(x * 0.008) * 25 + 140 + std::cos(y * 0.006) * 20);
        return {g, g, g, 255};
    });
}

Image demo_rock_cliff_normal() {
    return generate(2048, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        return {clamp_byte(std::sin(x * 0.015) * 30 + 128), clamp_byte(std::cos(y * 0.015) * 30 + 128), 255,
                255};
    });
}

Image demo_hud_compass_icon() {
    return generate(512, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        if (x < 24 || y < 24 || x > 488 || y > 488) return {34, 211, 238, 255};
        return {20, 28, 44, 255};
    });
}

Result<std::string> create_demo_texture_sandbox_impl() {
    namespace fs = std::filesystem;
    const auto dir = shell::user_data_dir() / kDemoFolderName;
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::create_directory(dir / "ui", ec);
    fs::create_directory(dir / "environment", ec);
    const DemoTexture table[] = {
        {"environment", "stone_wall_albedo.dds", demo_stone_wall_albedo, DxgiFormat::r8g8b8a8_unorm},
        {"environment", "crate_metal_rough.dds", demo_crate_metal_rough, DxgiFormat::bc7_unorm},
        {"environment", "rock_cliff_n.dds", demo_rock_cliff_normal, DxgiFormat::r8g8b8a8_unorm},
        {"ui", "hud_compass_icon.dds", demo_hud_compass_icon, DxgiFormat::r8g8b8a8_unorm},
    };
    for (const auto& t : table) {
        auto encoded = encode_texture(t.pixels(), t.format, 1);
        if (!encoded) return fail(encoded.error());
        auto written = write_texture_file(dir / t.folder / t.name, *encoded);
        if (!written) return fail(written.error());
    }
    return text::path_utf8(dir);
}

} // namespace zz::textures
