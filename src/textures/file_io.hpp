#pragma once
// File reads and writes of the texture work: whole files with a size cap, and
// textures written through a flushed temporary file renamed over the target.
#include "core/result.hpp"
#include "textures/dds.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zz::textures {

// Textures larger than this are never read whole.
inline constexpr std::uint64_t kMaxTextureFileBytes = 2ull << 30;

// The error is the system's text.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes = kMaxTextureFileBytes);
// Writes the bytes to a sibling temporary file, flushes it and renames it over the
// target: the target holds either its old or its new content, never half of it.
Result<void> write_bytes_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Result<void> write_texture_file(const std::filesystem::path& path, const DdsTexture& texture);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string texture_sha256_hex(std::span<const std::uint8_t> bytes);

} // namespace zz::textures
