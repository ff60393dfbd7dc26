#pragma once
#include "core/result.hpp"
#include "textures/dds.hpp"
#include "textures/image.hpp"

#include <cstdint>

namespace zz::textures {

Result<Image> decode_top_level(
    const DdsTexture& t); // RGBA8 of the top mip level for every format above (bc6h: tone-clamped to 0..1)
// A 2-D texture (depth 1, one layer) in `format` with `mip_levels` levels (at least 1) built from `top`;
// uncompressed r8g8b8a8/b8g8r8a8 formats keep the bytes; bc1/bc3/bc4/bc5/bc7 (unorm, their _srgb twins and
// bc4/bc5 snorm) are encoded. The header it returns is the one write_dds_file writes (DX10 extension where
// the format needs it, flags, pitch/linear size, mip count, caps) so that the file reads back as the same
// format).
Result<DdsTexture> encode_texture(const Image& top, DxgiFormat format, std::uint32_t mip_levels);

} // namespace zz::textures
