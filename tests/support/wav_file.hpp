/*
 * Builds the whole file in memory, a 44-byte header and then the samples, and writes it in one go.
 */
#pragma once
// A small WAV file written by hand: 32-bit float, or 16-bit PCM when pcm16.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zz::testing {

inline void write_wav(const std::filesystem::path& file, std::uint32_t rate, std::uint16_t channels,
                      const std::vector<float>& samples, bool pcm16 = false) {
    std::string b;
    // Copies the value's bytes in host order, which matches the format on little-endian machines.
    const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    const std::uint16_t bytes = pcm16 ? 2 : 4;
    const auto data = static_cast<std::uint32_t>(samples.size() * bytes);
    b += "RIFF";
    // Everything after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data header,
    // then the samples.
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);
    u16(pcm16 ? 1 : 3);
    u16(channels);
    u32(rate);
    u32(rate * channels * bytes);
    u16(static_cast<std::uint16_t>(channels * bytes));
    u16(static_cast<std::uint16_t>(bytes * 8));
    b += "data";
    u32(data);
    for (float s : samples) {
        // 1.0 becomes 32767 and -1.0 becomes -32767; samples must stay within that range, as
        // nothing clamps them.
        if (pcm16)
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767.0f)));
        else
            b.append(reinterpret_cast<const char*>(&s), 4);
    }
    std::ofstream(file, std::ios::binary) << b;
}

} // namespace zz::testing
