// The decoder's front over the simulated machine's FFmpeg back end, our ADPCM reader
// against FFmpeg's, and the helper process that keeps decoder faults out of the program.
#include "audio/sound_decode.hpp"
#include "audio/sound_decode_helper.hpp"
#include "audio/sound_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>

namespace zz::audio {
namespace {

namespace fs = std::filesystem;
using zz::testing::is_decoder_error_text;
using zz::testing::sound_fixture_dir;
using zz::testing::sound_formats;
using zz::testing::write_wav;

// A file that cannot be opened gives an empty string.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Opening for output drops the old content, so a shorter text leaves no tail of a longer one
// behind.
void write_bytes(const fs::path& p, std::string_view b) {
    std::ofstream(p, std::ios::binary) << b;
}

class SoundDecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's folder.
        dir_ = fs::temp_directory_path() / ("zz_decode_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// The largest absolute value: {-0.5, 0.25} gives 0.5, and no samples give 0. A NaN compares false
// and is passed over.
float peak_of(const std::vector<float>& s) {
    float p = 0;
    for (float v : s)
        p = std::max(p, std::fabs(v));
    return p;
}

TEST_F(SoundDecodeTest, EveryFormatDecodesItsToneAndBrokenFilesGiveADecoderText) {
    // A fixed seed, so the junk files are the same in every run.
    std::mt19937 rng(35);
    for (const auto& f : sound_formats()) {
        SCOPED_TRACE(f.name);
        const fs::path good = sound_fixture_dir() / f.file;
        auto sound = decode_audio_to_pcm(good);
        ASSERT_TRUE(sound) << sound.error();
        EXPECT_FALSE(sound->truncated);
        // The decoder scales louder sounds down to a peak of 0.98.
        EXPECT_LE(peak_of(sound->samples), 0.98f);
        EXPECT_GT(peak_of(sound->samples), 0.05f); // a tone, not silence
        // One second at 44.1 kHz is 48,000 samples at 48 kHz; lossy codecs may add or
        // trim up to 2,048 frames of encoder delay at the source rate. Lossless ones
        // have FFmpeg's own length exactly (ADPCM's encoder pads its last block).
        if (f.exact) {
            // The same length rule as the resampler's: the step is 44100 / 48000 = 0.91875 source
            // frames per output sample, so 44,100 frames give 48,000 samples. A padded ADPCM file
            // has more frames and gets a longer result by the same formula, which is why the fixed
            // 48,000 is checked for wav and flac only.
            const auto frames = zz::testing::ffmpeg_decode_mono(good).size();
            EXPECT_EQ(sound->samples.size(),
                      static_cast<std::size_t>(std::floor(static_cast<double>(frames) / (44100.0 / 48000.0))));
            if (f.name == "wav" || f.name == "flac") {
                EXPECT_EQ(sound->samples.size(), 48000u);
            }
        } else
            EXPECT_NEAR(static_cast<double>(sound->samples.size()), 48000.0, 2048.0 * 48000 / 44100 + 1);

        // Half a file may still decode to a shorter sound or fail, depending on the format, and
        // both are accepted. What counts is that a failure has one of the known texts.
        const std::string bytes = bytes_of(good);
        const fs::path cut = dir_ / ("cut_" + f.file);
        write_bytes(cut, bytes.substr(0, bytes.size() / 2));
        auto half = decode_audio_to_pcm(cut);
        // 2,048 frames of padding at 44.1 kHz are about 2,230 samples at 48 kHz, so 2,300 leaves a
        // little room above one full second.
        if (half)
            EXPECT_LT(half->samples.size(), 48000u + 2300u);
        else
            EXPECT_TRUE(is_decoder_error_text(half.error())) << half.error();

        std::string noise(4096, '\0');
        for (auto& c : noise)
            c = static_cast<char>(rng());
        const fs::path junk = dir_ / ("junk_" + f.file);
        write_bytes(junk, noise);
        auto j = decode_audio_to_pcm(junk);
        // Random bytes can by chance look like a format with loose headers, so a success is not an
        // error here.
        if (!j) {
            EXPECT_TRUE(is_decoder_error_text(j.error())) << j.error();
        }
    }
}

TEST_F(SoundDecodeTest, TheSixErrorTextsOfTheDecoder) {
    auto missing = decode_audio_to_pcm(dir_ / "missing.mp3");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), ::testing::StartsWith("Datei nicht lesbar: "));
    // The prefix is followed by a reason whose wording is left open; it only must not be empty.
    EXPECT_GT(missing.error().size(), std::string("Datei nicht lesbar: ").size());

    // The extension promises MP3 but the content is plain text, so the format has to be judged by
    // the content.
    write_bytes(dir_ / "text.mp3", std::string(2000, 'x'));
    auto text = decode_audio_to_pcm(dir_ / "text.mp3");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Kein unterstütztes Audioformat");

    // A valid header with no samples: the format is recognised, and the error is about the missing
    // sound.
    write_wav(dir_ / "empty.wav", 48000, 1, {});
    auto empty = decode_audio_to_pcm(dir_ / "empty.wav");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Die Datei enthält keinen Ton");

    // A video-only file has no track with audio.
    ASSERT_EQ(zz::testing::run_shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=black:s=16x16:d=0.2 "
                                     "-c:v mpeg4 '" + (dir_ / "video.m4a").string() + "'"),
              0);
    auto video = decode_audio_to_pcm(dir_ / "video.m4a");
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error(), "Keine Tonspur gefunden");
}

// Two seconds at 44.1 kHz are 88,200 frames, and 88,200 / 0.91875 = 96,000. The two channels are
// mixed to one; kept apart they would give 192,000. The name also checks an extension in capitals.
TEST_F(SoundDecodeTest, AirHornTwoSecondsStereoBecomes96000Samples) {
    ASSERT_EQ(zz::testing::run_shell("sox -n -r 44100 -c 2 -b 16 '" + (dir_ / "Air_Horn.WAV").string() +
                                     "' synth 2 sine 300 vol 0.4"),
              0);
    auto s = decode_audio_to_pcm(dir_ / "Air_Horn.WAV");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->samples.size(), 96000u);
    EXPECT_FALSE(s->truncated);
}

TEST_F(SoundDecodeTest, AFortyFiveSecondMp3IsCutAtThirtySeconds) {
    ASSERT_EQ(zz::testing::run_shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                     "\"sine=frequency=200:sample_rate=48000:duration=45\" -c:a libmp3lame '" +
                                     (dir_ / "long.mp3").string() + "'"),
              0);
    auto s = decode_audio_to_pcm(dir_ / "long.mp3");
    ASSERT_TRUE(s) << s.error();
    // The limit is 30 s x 48,000 = 1,440,000 samples; the whole file would have 2,160,000.
    EXPECT_EQ(s->samples.size(), 1440000u);
    EXPECT_TRUE(s->truncated);
}

TEST_F(SoundDecodeTest, PeakLimitKeepsQuietSoundsScalesLoudOnesAndZeroesNonFiniteSamples) {
    struct Case {
        std::vector<float> in;
        std::vector<float> out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // First row: the peak 0.5 is under the limit and nothing changes. Second row: the peak 1.0
    // scales everything by 0.98, so -0.5 becomes -0.49. Third row: Inf and NaN become 0 before the
    // peak is taken, which leaves 0.5 as the peak and the other samples as they were.
    const std::vector<Case> cases = {
        {{0.5f, -0.25f, 0.0f}, {0.5f, -0.25f, 0.0f}},
        {{1.0f, -0.5f, 0.25f}, {0.98f, -0.49f, 0.245f}},
        // One Inf would make every sample 0 (NaN where it was) with a plain peak.
        {{inf, 0.5f, nan, -0.25f}, {0.0f, 0.5f, 0.0f, -0.25f}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path f = dir_ / ("peak" + std::to_string(i) + ".wav");
        // Written as 48 kHz mono, so that neither resampling nor mixing lies between input and
        // output and the samples can be compared one by one.
        write_wav(f, 48000, 1, cases[i].in);
        auto s = decode_audio_to_pcm(f);
        ASSERT_TRUE(s) << s.error();
        // Must stop the test on a mismatch, because the loop below indexes both lists.
        ASSERT_EQ(s->samples.size(), cases[i].out.size());
        for (std::size_t k = 0; k < cases[i].out.size(); ++k)
            EXPECT_NEAR(s->samples[k], cases[i].out[k], 1e-6f) << k;
    }
}

TEST(SoundDecodeSteps, TheCutHoldsWhateverRateAHeaderClaimsAndPartialFramesAreAveraged) {
    MonoCollector c(0);
    // The size lies between two limits. Thirty seconds at the claimed 1 MHz would be 30,000,000
    // samples and let all 12,000,000 through; with the rate held at 384,000 the cut comes at 30 x
    // 384,000 = 11,520,000. The return value false tells the caller that no more is wanted.
    std::vector<float> big(12'000'000, 0.25f);
    platform::AudioBuffer b{big.data(), big.size(), 1'000'000, 1};
    EXPECT_FALSE(c.add(b));
    EXPECT_TRUE(c.truncated());
    EXPECT_EQ(c.mono().size(), 30u * 384000u);

    MonoCollector partial(48000);
    // Three values for two channels are one full frame and a half one. The full one gives (0.2 +
    // 0.4) / 2 = 0.3.
    const std::vector<float> three = {0.2f, 0.4f, 0.6f};
    EXPECT_TRUE(partial.add({three.data(), three.size(), 48000, 2}));
    ASSERT_EQ(partial.mono().size(), 2u);
    EXPECT_FLOAT_EQ(partial.mono()[0], 0.3f);
    EXPECT_FLOAT_EQ(partial.mono()[1], 0.3f); // 0.6 over two channels

    // The step is 24000 / 48000 = 0.5, so four inputs give eight outputs. Output 1 lies at
    // position 0.5 between 0 and 1; output 7 lies at 3.5, where there is no right neighbour. A
    // rate of 0 would give a step of 0, so such input is returned as it is.
    const std::vector<float> ramp = {0.0f, 1.0f, 2.0f, 3.0f};
    const auto up = resample_linear(ramp, 24000); // step 0.5
    ASSERT_EQ(up.size(), 8u);
    EXPECT_FLOAT_EQ(up[1], 0.5f);
    EXPECT_FLOAT_EQ(up[7], 3.0f); // the last input sample repeats past the end
    EXPECT_EQ(resample_linear(ramp, 0), ramp);
}

TEST_F(SoundDecodeTest, OurAdpcmReaderGivesFfmpegsSamples) {
    // FFmpeg's IMA decoder multiplies where the IMA reference (and Windows) adds
    // shifted steps, which rounds a little differently; MS-ADPCM agrees exactly.
    for (const auto& [codec, tolerance] : {std::pair{"adpcm_ms", 1e-6f}, {"adpcm_ima_wav", 5e-3f}}) {
        SCOPED_TRACE(codec);
        const fs::path f = dir_ / (std::string(codec) + ".wav");
        ASSERT_EQ(zz::testing::run_shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                         "\"sine=frequency=300:sample_rate=48000:duration=0.7\" -ac 1 -c:a " +
                                         std::string(codec) + " '" + f.string() + "'"),
                  0);
        // Both decoders see a 48 kHz mono file, so no resampling blurs the comparison. The
        // reference must not be empty, since an empty one is how a failed ffmpeg run is reported.
        const auto reference = zz::testing::ffmpeg_decode_mono(f);
        ASSERT_FALSE(reference.empty());
        auto ours = decode_audio_to_pcm(f);
        ASSERT_TRUE(ours) << ours.error();
        // Equal lengths come first, because the loop reads the reference at our indices.
        ASSERT_EQ(ours->samples.size(), reference.size());
        float worst = 0;
        for (std::size_t i = 0; i < ours->samples.size(); ++i)
            worst = std::max(worst, std::fabs(ours->samples[i] - reference[i]));
        EXPECT_LT(worst, tolerance);
    }
}

// ---- the helper process ----------------------------------------------------------

std::vector<Result<DecodedSound>> run_batch(const std::vector<fs::path>& files, const HelperOptions& o) {
    // Collects a batch's results. The index has to equal the number already received, so a result
    // that is skipped, repeated or out of order fails here. The callback holds a reference to out,
    // so its calls must be over when decode_in_helper returns.
    std::vector<Result<DecodedSound>> out;
    decode_in_helper(
        files,
        [&](std::size_t i, Result<DecodedSound> r) {
            EXPECT_EQ(i, out.size());
            out.push_back(std::move(r));
            return true;
        },
        o);
    return out;
}

TEST_F(SoundDecodeTest, TheHelperProgramDecodesABatchLikeThisProcess) {
    HelperOptions o;
    o.program = ZZ_PROGRAM_PATH;
    const fs::path tone = sound_fixture_dir() / "tone.flac";
    // The broken file stands in the middle, so the test also shows that a failure neither ends the
    // batch nor shifts the results after it.
    write_bytes(dir_ / "junk.mp3", std::string(3000, 'j'));
    const auto got = run_batch({tone, dir_ / "junk.mp3", sound_fixture_dir() / "tone.mp3"}, o);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_TRUE(got[0]) << got[0].error();
    // Compared exactly, not with a tolerance: the way through the helper must not round or cut
    // samples.
    EXPECT_EQ(got[0]->samples, decode_audio_to_pcm(tone)->samples);
    ASSERT_FALSE(got[1]);
    EXPECT_EQ(got[1].error(), "Kein unterstütztes Audioformat");
    ASSERT_TRUE(got[2]) << got[2].error();
}

TEST_F(SoundDecodeTest, AHelperThatCrashesOrHangsCostsOnlyThatFile) {
    // A stand-in helper with the real one's protocol that crashes on "crash" files
    // and never ends on "hang" files.
    const fs::path script = dir_ / "helper.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "dir=\"$2\"; i=\"$3\"\n"
                             "while :; do\n"
                             "  f=$(sed -n \"$((i+1))p\" \"$dir/files.txt\")\n"
                             "  [ -z \"$f\" ] && exit 0\n"
                             "  case \"$f\" in *crash*) kill -SEGV $$;; *hang*) sleep 30;; esac\n"
                             "  printf 'Die Datei enthält keinen Ton' > \"$dir/$i.tmp\" && mv \"$dir/$i.tmp\" \"$dir/$i.err\"\n"
                             "  i=$((i+1))\n"
                             "done\n";
    fs::permissions(script, fs::perms::owner_all);
    HelperOptions o;
    o.program = script;
    // Far shorter than the script's sleep of 30 s, so the hanging file runs into its time limit.
    // The bound of 10 s below proves that the sleep was not waited for.
    o.per_file = std::chrono::milliseconds(700);
    const auto started = std::chrono::steady_clock::now();
    // These files do not exist; the script looks only at their names.
    const auto got = run_batch({"a.wav", "crash.ogg", "b.wav", "hang.mp3", "c.wav"}, o);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_EQ(got.size(), 5u);
    // The files before, between and after the two bad ones keep their own answers.
    for (std::size_t i : {0u, 2u, 4u}) {
        ASSERT_FALSE(got[i]);
        EXPECT_EQ(got[i].error(), "Die Datei enthält keinen Ton");
    }
    ASSERT_FALSE(got[1]);
    EXPECT_THAT(got[1].error(), ::testing::StartsWith("Datei beschädigt: "));
    ASSERT_FALSE(got[3]);
    EXPECT_THAT(got[3].error(), ::testing::StartsWith("Datei beschädigt: "));
}

// ---- mutation pass ---------------------------------------------------------------

class SoundMutation : public ::testing::TestWithParam<std::string> {};

TEST_P(SoundMutation, MutatedFilesGiveASoundOrADecoderText) {
    // With CI set in the environment each format is mutated for 45 s, otherwise for 4 s, to keep
    // local runs short.
    const double seconds = std::getenv("CI") ? 45.0 : 4.0;
    const fs::path good = sound_fixture_dir() / GetParam();
    const std::string bytes = bytes_of(good);
    // The process id and format in the name keep parallel runs apart, and the fixture itself stays
    // unchanged.
    const fs::path work = fs::temp_directory_path() /
                          ("zz_mutate_" + std::to_string(::getpid()) + "_" + GetParam());
    // Seeded from the file's name, so each format gets its own series. How far a series runs
    // depends on the time, not on a fixed count.
    std::mt19937 rng(std::hash<std::string>{}(GetParam()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t runs = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::string m = bytes;
        // 1 to 16 bytes are overwritten, possibly the same one twice. About every fourth file is
        // also cut to a random length from 0 up to one byte less than the whole.
        const int flips = 1 + static_cast<int>(rng() % 16);
        for (int k = 0; k < flips; ++k)
            m[rng() % m.size()] = static_cast<char>(rng());
        if (rng() % 4 == 0) m.resize(rng() % m.size());
        write_bytes(work, m);
        auto r = decode_audio_to_pcm(work);
        if (r) {
            ASSERT_LE(r->samples.size(), 1440000u);
            // The promises of the peak limit hold for damaged input too: no Inf or NaN, nothing
            // above 0.98, and at most 30 seconds.
            for (float v : r->samples)
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.98f) << v;
        } else {
            ASSERT_TRUE(is_decoder_error_text(r.error())) << r.error();
        }
        ++runs;
    }
    // A failed ASSERT returns before this line, so the file that caused it stays on disk.
    fs::remove(work);
    RecordProperty("runs", static_cast<int>(runs));
    // Guards against a pass that proves nothing because hardly any file was tried in the time.
    EXPECT_GT(runs, 10u);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundMutation,
                         ::testing::Values("tone.mp3", "tone.m4a", "tone.ogg", "tone.flac", "tone_msadpcm.wav",
                                           "tone_ima.wav"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "tone.mp3" becomes "tone_mp3".
                             std::string n = info.param;
                             for (auto& c : n)
                                 if (c == '.') c = '_';
                             return n;
                         });

} // namespace
} // namespace zz::audio
