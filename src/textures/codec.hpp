#pragma once
#include "core/result.hpp"
#include "textures/dds.hpp"
#include "textures/image.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace zz::textures {

Result<Image> decode_top_level(
    const DdsTexture& t); // RGBA8 of the top mip level for every format above (bc6h: tone-clamped to 0..1)
// A 2-D texture (depth 1, one layer) in `format` with `mip_levels` levels (at least 1) built from `top`;
// uncompressed r8g8b8a8/b8g8r8a8 formats keep the bytes; bc1/bc3/bc4/bc5/bc7 (unorm, their _srgb twins and
// bc4/bc5 snorm) are encoded. The header it returns is the one write_dds_file writes (DX10 extension where
// the format needs it, flags, pitch/linear size, mip count, caps) so that the file reads back as the same
// format).
// `accept_top`, when given, sees the texture with its top level encoded before the
// smaller levels are built; false stops the encode with an error. The data keeps room
// for the header in front, so serialize_dds(std::move(texture)) copies nothing.
Result<DdsTexture> encode_texture(const Image& top, DxgiFormat format, std::uint32_t mip_levels,
                                  const std::function<bool(const DdsTexture&)>& accept_top = {});

// The same decode for a header whose data lies elsewhere (the file's bytes after the header).
Result<Image> decode_top_level(const DdsTexture& header, std::span<const std::uint8_t> data);
// `rows` rows of the top level from row `y` (a multiple of 4), width × 4 bytes each, into `out`.
Result<void> decode_top_level_rows(const DdsTexture& t, std::uint32_t y, std::uint32_t rows,
                                   std::uint8_t* out);

} // namespace zz::textures
