/*
 * Reads files whole under a size cap, replaces files atomically and hashes bytes for the texture
 * code. Textures are serialised in memory first, so writing them ends in the same replacing call
 * as raw bytes.
 */
#include "textures/file_io.hpp"

#include "core/crypto.hpp"
#include "platform/whole_file.hpp"

#include <fstream>
#include <string_view>

namespace zz::textures {
namespace {

// A view without a copy; the bytes must outlive it.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(ec.message());
    // Checked before allocating; a file of exactly max_bytes still passes.
    if (size > max_bytes) return fail("Datei ist zu groß.");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Datei kann nicht geöffnet werden.");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a file that shrank after its size was taken. An empty file passes and gives an empty
    // vector.
    if (static_cast<std::uint64_t>(in.gcount()) != size)
        return fail("Datei kann nicht vollständig gelesen werden.");
    return bytes;
}

Result<void> write_bytes_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return files::write_file_atomic(path, as_chars(bytes));
}

Result<void> write_texture_file(const std::filesystem::path& path, const DdsTexture& texture) {
    const auto bytes = serialize_dds(texture);
    return write_bytes_replacing(path, bytes);
}

std::string texture_sha256_hex(std::span<const std::uint8_t> bytes) {
    return crypto::hex(crypto::sha256(as_chars(bytes)));
}

} // namespace zz::textures
