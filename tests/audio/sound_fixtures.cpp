/*
 * Makes the decoder tests' sound files with sox and ffmpeg and offers a second decoder to compare
 * with. The format table names the files that the fixture folder's commands create, so both must
 * change together. The folder is made on first use and shared by the whole process; everything
 * external goes through one shell call, where 0 means success.
 */
#include "audio/sound_fixtures.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace zz::testing {
namespace fs = std::filesystem;

const std::vector<SoundFormat>& sound_formats() {
    static const std::vector<SoundFormat> formats = {
        {"wav", "tone.wav", true},           {"wav-float", "tone_float.wav", true},
        {"ms-adpcm", "tone_msadpcm.wav", true}, {"ima-adpcm", "tone_ima.wav", true},
        {"flac", "tone.flac", true},          {"ogg", "tone.ogg", false},
        {"mp3", "tone.mp3", false},           {"m4a", "tone.m4a", false},
        {"aac", "tone.aac", false},
    };
    return formats;
}

int run_shell(const std::string& command) {
    const int rc = std::system(command.c_str());
    return rc;
}

const fs::path& sound_fixture_dir() {
    // If a command fails, the exception leaves the flag unset, so the next caller tries again and
    // does not get a half-filled folder as if it were complete.
    static std::once_flag once;
    static fs::path dir;
    std::call_once(once, [] {
        dir = fs::temp_directory_path() / ("zz_sound_fixtures_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string d = dir.string();
        const std::string tone = "sox -n -r 44100 -c 2 ";
        const std::string ff = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                               "\"sine=frequency=440:sample_rate=44100:duration=1\" -ac 2 ";
        const std::vector<std::string> commands = {
            tone + "-b 16 '" + d + "/tone.wav' synth 1 sine 440 vol 0.5",
            tone + "-e floating-point -b 32 '" + d + "/tone_float.wav' synth 1 sine 440 vol 0.5",
            tone + "-b 16 '" + d + "/tone.flac' synth 1 sine 440 vol 0.5",
            ff + "-c:a adpcm_ms '" + d + "/tone_msadpcm.wav'",
            ff + "-c:a adpcm_ima_wav '" + d + "/tone_ima.wav'",
            ff + "-c:a libvorbis '" + d + "/tone.ogg'",
            ff + "-c:a libmp3lame '" + d + "/tone.mp3'",
            ff + "-c:a aac '" + d + "/tone.m4a'",
            ff + "-c:a aac -f adts '" + d + "/tone.aac'",
        };
        for (const auto& c : commands)
            if (run_shell(c) != 0) throw std::runtime_error("fixture command failed: " + c);
    });
    return dir;
}

// ffmpeg writes raw little-endian floats beside the input, as name + ".f32", and they are read
// back four bytes at a time. An empty result means that ffmpeg failed or found no samples.
std::vector<float> ffmpeg_decode_mono(const fs::path& file) {
    const fs::path out = file.string() + ".f32";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i '" + file.string() + "' -ac 1 -f f32le '" +
                            out.string() + "'";
    if (run_shell(cmd) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    std::vector<float> samples;
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), 4))
        samples.push_back(v);
    return samples;
}

// Two texts end in a variable reason and are matched by their beginning only; the other four must
// match whole.
bool is_decoder_error_text(const std::string& text) {
    for (const char* prefix : {"Datei nicht lesbar: ", "Datei beschädigt: "})
        if (text.rfind(prefix, 0) == 0) return true;
    return text == "Kein unterstütztes Audioformat" || text == "Keine Tonspur gefunden" ||
           text == "Dieser Audio-Codec wird nicht unterstützt" || text == "Die Datei enthält keinen Ton";
}

} // namespace zz::testing
