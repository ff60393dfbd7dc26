#pragma once
// The system's audio decoder: a file's first audio track as buffers of interleaved
// 32-bit float samples, each with the rate and channel count it was decoded at.
// On Windows the Media Foundation source reader (and stb_vorbis for Ogg Vorbis,
// which Windows does not decode); on the simulated machine the FFmpeg libraries.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zz::platform {

struct AudioBuffer {
    const float* samples = nullptr; // interleaved
    std::size_t count = 0;          // values, not frames
    std::uint32_t rate = 0;         // 0 when the buffer states none
    std::uint32_t channels = 0;     // 0 when the buffer states none
};

enum class AudioReadFault {
    unreadable,         // the file cannot be opened; text: the system's error
    unsupported_format, // no container the decoder knows
    no_track,           // no track with a codec
    unsupported_codec,  // the track's codec has no decoder, or it cannot be created
    corrupt,            // reading failed before any sample came out; text: the decoder's error
};

struct AudioReadError {
    AudioReadFault fault;
    std::string text;
};

// Called per decoded buffer; returning false ends the read (the caller has enough).
using AudioSink = std::function<bool(const AudioBuffer&)>;

// Opens the file (ext_hint: its lower-case extension, a probing hint), takes the
// first track with a codec and feeds its decoded buffers to the sink until the data
// ends, the sink stops or a read fails after samples came out (which ends the read
// normally). Returns the track's stated sample rate, 0 when it states none.
std::expected<std::uint32_t, AudioReadError> read_audio_file(const std::filesystem::path& file,
                                                             std::string_view ext_hint, const AudioSink& sink);

} // namespace zz::platform
