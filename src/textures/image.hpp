#pragma once
#include <cstdint>
#include <functional>
#include <memory>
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

// The resize of one image row by row, holding only the horizontally filtered input
// rows the current output row needs (a strip, not the whole intermediate picture).
// Rows come out exactly as resize_image makes them.
class RowResizer {
  public:
    RowResizer(const Image& in, std::uint32_t width, std::uint32_t height, ResizeFilter filter);
    ~RowResizer();
    RowResizer(const RowResizer&) = delete;
    RowResizer& operator=(const RowResizer&) = delete;
    void row(std::uint32_t y, std::uint8_t* out); // width × 4 bytes
    // Bytes a resize of these sizes holds besides its input and output.
    static std::uint64_t working_bytes(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t width,
                                       std::uint32_t height, ResizeFilter filter);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// The value the similarity is taken of: a weighted sum of a pixel's four channels.
struct ChannelMix {
    double r = 0, g = 0, b = 0, a = 0;
};
inline constexpr ChannelMix kLumaMix{0.2126, 0.7152, 0.0722, 0.0};
inline constexpr ChannelMix kAlphaMix{0.0, 0.0, 0.0, 1.0};

// Fills `rows` rows from row `y` of the compared picture (width × 4 bytes each).
using RowSource = std::function<void(std::uint32_t y, std::uint32_t rows, std::uint8_t* out)>;

struct Comparison {
    double ssim = 1.0;                 // of `mix`, as ssim_luma computes it
    double alpha_ssim = 1.0;           // of alpha, when asked for
    std::uint64_t alpha_crossings = 0; // texels on the other side of 128 in alpha, when asked for
};
// The reference against a picture of its size that is read eight rows at a time, so
// that it is never held whole.
Comparison compare_rows(const Image& reference, const RowSource& other, ChannelMix mix, bool with_alpha);

} // namespace zz::textures
