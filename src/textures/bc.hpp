#pragma once
// Block codecs of the BCn formats: one 4×4 block at a time. Texels are RGBA8,
// row by row; `out`/`in` blocks are the bytes as stored in the file.
#include <cstdint>

namespace zz::textures::bc {

// A byte 0..255 as a signed normalised value −127..127 (128 is about 0) and back; −128 reads as −127.
int unorm_to_snorm(std::uint8_t u);
std::uint8_t snorm_to_unorm(int s);

void decode_bc1(const std::uint8_t* block, std::uint8_t texels[64], bool four_colour_only = false);
void decode_bc2(const std::uint8_t* block, std::uint8_t texels[64]);
void decode_bc3(const std::uint8_t* block, std::uint8_t texels[64]);
// One channel of BC4/BC5 as bytes 0..255 (signed blocks map -1..1 onto 0..255).
void decode_bc4_channel(const std::uint8_t* block, std::uint8_t values[16], bool snorm);
void decode_bc7(const std::uint8_t* block, std::uint8_t texels[64]);
// BC6H as half-float RGB, three values per texel.
void decode_bc6h(const std::uint8_t* block, float rgb[48], bool is_signed);

// `transparent` lets the block use BC1's punch-through alpha for texels below 128.
void encode_bc1(const std::uint8_t texels[64], std::uint8_t* block, bool transparent);
void encode_bc3(const std::uint8_t texels[64], std::uint8_t* block);
// `stride` is the distance between two values in `values` (4 for one channel of RGBA).
void encode_bc4_channel(const std::uint8_t* values, int stride, std::uint8_t* block, bool snorm);
void encode_bc7(const std::uint8_t texels[64], std::uint8_t* block);

// Whether the encoders take their AVX2 paths: where the processor has AVX2, unless the
// tests turned them off. Both paths give the same bytes.
bool wide_vectors();
void use_wide_vectors(bool on);

} // namespace zz::textures::bc
