// Decoding and resampling a 30 s 44.1 kHz stereo file to 48 kHz mono in this process,
// beside the ffmpeg program doing the same job on the same file:
//   ffmpeg -i <file> -t 30 -ac 1 -ar 48000 -f f32le
// Goal: ours takes no longer than ffmpeg's (median of 5 each).
#include "audio/sound_decode.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Times the decoder in this process and an ffmpeg child process on the same generated file. The
// file is made before the timed loops, in a folder named after the process id, and is reused once
// it exists, so whichever benchmark of a pair runs first creates it. It is looked up by extension
// alone, so each codec needs an extension of its own. An empty path means that ffmpeg could not
// make it.
fs::path fixture(const std::string& codec, const std::string& ext) {
    static const fs::path dir = fs::temp_directory_path() / ("zz_decode_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path f = dir / ("music30." + ext);
    if (!fs::exists(f)) {
        // A tone and noise are merged as the two channels, so left and right differ and the mix to
        // mono has real work to do.
        const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                "\"sine=frequency=330:sample_rate=44100:duration=30\" -f lavfi -i "
                                "\"anoisesrc=sample_rate=44100:duration=30:amplitude=0.1\" -filter_complex "
                                "\"[0][1]amerge=inputs=2\" -ac 2 -c:a " + codec + " '" + f.string() + "'";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return f;
}

void ours(benchmark::State& state, const std::string& codec, const std::string& ext) {
    const fs::path f = fixture(codec, ext);
    if (f.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    for (auto _ : state) {
        auto s = zz::audio::decode_audio_to_pcm(f);
        if (!s) {
            // SkipWithError only marks the run as failed; the return is what leaves the loop.
            state.SkipWithError(s.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(s->samples.data());
    }
}

void ffmpeg(benchmark::State& state, const std::string& codec, const std::string& ext) {
    const fs::path f = fixture(codec, ext);
    // The samples go to /dev/null, so no disk write is timed, but starting the shell and the
    // program is.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i '" + f.string() +
                            "' -t 30 -ac 1 -ar 48000 -f f32le - > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
}

// Each repetition is one decode, and only aggregates such as the median are reported. Real time is
// used because the work of the child process does not count towards this process's own processor
// time.
#define ZZ_DECODE_PAIR(name, codec, ext)                                                                     \
    BENCHMARK_CAPTURE(ours, name, codec, ext)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->UseRealTime(); \
    BENCHMARK_CAPTURE(ffmpeg, name, codec, ext)->Unit(benchmark::kMillisecond)->Repetitions(5)->Iterations(1)->ReportAggregatesOnly(true)->UseRealTime();

ZZ_DECODE_PAIR(mp3, std::string("libmp3lame"), std::string("mp3"))
ZZ_DECODE_PAIR(aac, std::string("aac"), std::string("m4a"))
ZZ_DECODE_PAIR(vorbis, std::string("libvorbis"), std::string("ogg"))

} // namespace

BENCHMARK_MAIN();
