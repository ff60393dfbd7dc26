#include "textures/codec.hpp"

namespace zz::textures {

Result<Image> decode_top_level(const DdsTexture&) {
    return fail("nicht gebaut");
}

Result<DdsTexture> encode_texture(const Image&, DxgiFormat, std::uint32_t) {
    return fail("nicht gebaut");
}

} // namespace zz::textures
