#pragma once
// Sound files for the decoder and soundboard tests, made at test time with sox and
// ffmpeg (one folder per test process), and small WAV files written by hand.
#include "support/wav_file.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::testing {

struct SoundFormat {
    std::string name;    // "wav", "wav-float", "ms-adpcm", ...
    std::string file;    // its fixture's file name
    bool exact = false;  // lengths agree exactly between decoders (no encoder delay)
};
const std::vector<SoundFormat>& sound_formats();

// The folder with one second of a 440 Hz tone, 44.1 kHz stereo, per format; made once.
const std::filesystem::path& sound_fixture_dir();

// Runs a shell command (sox, ffmpeg); its exit status.
int run_shell(const std::string& command);


// FFmpeg's own decode of a file (the command-line tool), mono f32 at its own rate.
std::vector<float> ffmpeg_decode_mono(const std::filesystem::path& file);

// One of the decoder's six error texts.
bool is_decoder_error_text(const std::string& text);

} // namespace zz::testing
