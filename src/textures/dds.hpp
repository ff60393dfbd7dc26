#pragma once
#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zz::textures {

// Values as in dxgiformat.h.
enum class DxgiFormat : std::uint32_t {
    unknown = 0,
    r8g8b8a8_unorm = 28,
    r8g8b8a8_unorm_srgb = 29,
    r8g8b8a8_uint = 30,
    r8g8b8a8_snorm = 31,
    bc1_unorm = 71,
    bc1_unorm_srgb = 72,
    bc2_unorm = 74,
    bc2_unorm_srgb = 75,
    bc3_unorm = 77,
    bc3_unorm_srgb = 78,
    bc4_unorm = 80,
    bc4_snorm = 81,
    bc5_unorm = 83,
    bc5_snorm = 84,
    b8g8r8a8_unorm = 87,
    b8g8r8a8_unorm_srgb = 91,
    bc6h_uf16 = 95,
    bc6h_sf16 = 96,
    bc7_unorm = 98,
    bc7_unorm_srgb = 99,
};
struct DdsHeader { // the 124-byte header, every field as stored
    std::uint32_t size = 124, flags = 0, height = 0, width = 0, pitch_or_linear_size = 0, depth = 0,
                  mip_map_count = 0;
    std::array<std::uint32_t, 11> reserved1{};
    std::uint32_t pf_size = 32, pf_flags = 0, pf_fourcc = 0, pf_rgb_bit_count = 0, pf_r_mask = 0,
                  pf_g_mask = 0, pf_b_mask = 0, pf_a_mask = 0;
    std::uint32_t caps = 0, caps2 = 0, caps3 = 0, caps4 = 0, reserved2 = 0;
};
struct DdsDx10Header {
    std::uint32_t dxgi_format = 0, resource_dimension = 3, misc_flag = 0, array_size = 1, misc_flags2 = 0;
};
struct DdsTexture {
    DdsHeader header;
    std::optional<DdsDx10Header> dx10;
    std::vector<std::uint8_t> data;
};
inline constexpr std::size_t kDdsMaxHeaderBytes = 148; // "DDS " + 124 + DX10's 20

// Four characters as the little-endian number a DDS file stores ("DDS ", "DXT1").
constexpr std::uint32_t dds_fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

Result<DdsTexture> read_dds_header(
    std::span<const std::uint8_t> bytes); // "DDS ", size 124, the DX10 extension when its FourCC says so;
                                          // data stays empty; needs only the first kDdsMaxHeaderBytes
Result<DdsTexture> read_dds(std::span<const std::uint8_t> bytes); // header and all data
DxgiFormat dds_format(
    const DdsTexture& t); // DX10 format, or the legacy FourCC / bit masks mapped (DXT1→bc1, DXT2/DXT3→bc2,
                          // DXT4/DXT5→bc3, ATI1/BC4U→bc4_unorm, BC4S→bc4_snorm, ATI2/BC5U→bc5_unorm,
                          // BC5S→bc5_snorm, 32-bit RGBA masks→r8g8b8a8/b8g8r8a8); unknown otherwise
std::uint32_t
dds_mip_count(const DdsTexture& t); // header count when flags carry 0x20000, else 1; 0 counts as 1
bool dds_is_two_dimensional(const DdsTexture& t); // false for cube maps, arrays (array_size > 1) and volumes
std::vector<std::uint8_t> serialize_dds(const DdsTexture& t); // exactly the write_dds_file layout
// The same, putting the header in front of the texture's own data (no copy of it when
// its capacity leaves room for the header).
std::vector<std::uint8_t> serialize_dds(DdsTexture&& t);
Result<void> write_dds_file(const DdsTexture& t,
                            const std::function<Result<void>(std::span<const std::uint8_t>)>& write);

} // namespace zz::textures
