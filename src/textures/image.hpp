#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zz::textures {

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
}; // 4 bytes per pixel, rows top to bottom
enum class ResizeFilter { lanczos3, triangle };
Image resize_image(const Image& in, std::uint32_t width, std::uint32_t height,
                   ResizeFilter filter); // separable
double ssim_luma(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y, std::uint32_t width,
                 std::uint32_t height); // 8×8 windows of luma, mean SSIM; 1.0 for tiny or short input

} // namespace zz::textures
