// The soundboard's Windows side under wine: the source-reader adapter (float output,
// error mapping, the 30 s cut, resampling), stb_vorbis for Ogg, the decode helper
// surviving a crashing decoder, the hotkey thread's RegisterHotKey with the wake
// message, and PlaySoundW's acceptance of the monitor image.
#include <windows.h>

#include "audio/sound_decode.hpp"
#include "audio/sound_decode_helper.hpp"
#include "audio/soundboard.hpp"
#include "platform/sound_playback.hpp"
#include "support/wav_file.hpp"
#include "win32/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

namespace zz::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

fs::path sounds_dir() { return fs::path(ZZ_WIN32_SOUNDS); }

using testing::write_wav;

bool is_decoder_text(const std::string& t) {
    return t.rfind("Datei nicht lesbar: ", 0) == 0 || t.rfind("Datei beschädigt: ", 0) == 0 ||
           t == "Kein unterstütztes Audioformat" || t == "Keine Tonspur gefunden" ||
           t == "Dieser Audio-Codec wird nicht unterstützt" || t == "Die Datei enthält keinen Ton";
}

TEST(SoundDecodeWin32, TheSourceReaderHandsFloatSamplesThatAreCutAndResampled) {
    const auto dir = testing::scratch_dir("sound-reader");
    // Float output: the values written come back as they are (0.5 stays 0.5, no
    // integer conversion on the way).
    write_wav(dir / "half.wav", 48000, 1, std::vector<float>(4800, 0.5f), false);
    auto half = decode_audio_to_pcm(dir / "half.wav");
    ASSERT_TRUE(half) << half.error();
    ASSERT_EQ(half->samples.size(), 4800u);
    EXPECT_NEAR(half->samples[100], 0.5f, 1e-4f);

    // 31 s of 44.1 kHz stereo: cut at 30 s (1,323,000 frames), then 1,440,000 at 48 kHz.
    write_wav(dir / "long.wav", 44100, 2, std::vector<float>(44100 * 2 * 31, 0.25f), true);
    auto cut = decode_audio_to_pcm(dir / "long.wav");
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->samples.size(), 1440000u);
    EXPECT_NEAR(cut->samples[700000], 0.25f, 1e-3f);
}

TEST(SoundDecodeWin32, FormatsOfTheRepositoryAndTheErrorTexts) {
    // The lengths the simulated machine's FFmpeg back end gives for the same files:
    // equal for the lossless ones, within 2,048 frames at the source rate (22,050 Hz)
    // for the lossy ones, whose encoder delay one decoder trims and the other not.
    struct Case {
        const char* name;
        std::size_t ffmpeg_samples;
        bool exact;
    };
    for (const auto& c : {Case{"tone.flac", 24000, true}, Case{"tone_msadpcm.wav", 26592, true},
                          Case{"tone.ogg", 24520, false}, Case{"tone.mp3", 24000, false},
                          Case{"tone.m4a", 24520, false}}) {
        SCOPED_TRACE(c.name);
        auto s = decode_audio_to_pcm(sounds_dir() / c.name);
        ASSERT_TRUE(s) << s.error();
        if (c.exact)
            EXPECT_EQ(s->samples.size(), c.ffmpeg_samples);
        else
            EXPECT_NEAR(static_cast<double>(s->samples.size()), static_cast<double>(c.ffmpeg_samples),
                        2048.0 * 48000 / 22050 + 1);
        float peak = 0;
        for (float v : s->samples)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 0.98f);
    }
    const auto dir = testing::scratch_dir("sound-errors");
    std::mt19937 rng(7);
    std::string noise(4096, '\0');
    for (auto& c : noise)
        c = static_cast<char>(rng());
    std::ofstream(dir / "junk.mp3", std::ios::binary) << noise;
    auto junk = decode_audio_to_pcm(dir / "junk.mp3");
    ASSERT_FALSE(junk);
    EXPECT_TRUE(is_decoder_text(junk.error())) << junk.error();
    auto missing = decode_audio_to_pcm(dir / "missing.mp3");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), StartsWith("Datei nicht lesbar: "));
}

TEST(SoundDecodeWin32, AnOggThatCrashesStbVorbisCostsTheHelperNotTheProgram) {
    // crash_stb.ogg: a mutation of tone.ogg on which stb_vorbis reads out of bounds.
    std::vector<Result<DecodedSound>> got;
    decode_in_helper({sounds_dir() / "crash_stb.ogg", sounds_dir() / "tone.ogg"}, [&](std::size_t, Result<DecodedSound> r) {
        got.push_back(std::move(r));
        return true;
    });
    ASSERT_EQ(got.size(), 2u);
    ASSERT_FALSE(got[0]);
    EXPECT_EQ(got[0].error(), "Datei beschädigt: der Decoder ist an dieser Datei abgestürzt");
    ASSERT_TRUE(got[1]) << got[1].error();
}

TEST(SoundDecodeWin32, TheHelperSurvivesMutatedOggFiles) {
    const auto dir = testing::scratch_dir("sound-mutate");
    std::ifstream in(sounds_dir() / "tone.ogg", std::ios::binary);
    const std::string good{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(good.empty());
    std::mt19937 rng(35);
    std::vector<fs::path> files;
    for (int i = 0; i < 120; ++i) {
        std::string m = good;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 24); k < n; ++k)
            m[rng() % m.size()] = static_cast<char>(rng());
        files.push_back(dir / ("m" + std::to_string(i) + ".ogg"));
        std::ofstream(files.back(), std::ios::binary) << m;
    }
    files.push_back(sounds_dir() / "tone.ogg"); // the last file still decodes
    HelperOptions o;
    o.per_file = std::chrono::milliseconds(8000);
    std::vector<Result<DecodedSound>> got;
    const auto started = std::chrono::steady_clock::now();
    decode_in_helper(files, [&](std::size_t, Result<DecodedSound> r) {
        got.push_back(std::move(r));
        return std::chrono::steady_clock::now() - started < std::chrono::seconds(45);
    }, o);
    ASSERT_FALSE(got.empty());
    std::size_t crashed = 0;
    for (const auto& r : got) {
        if (r) continue;
        EXPECT_TRUE(is_decoder_text(r.error())) << r.error();
        crashed += r.error().find("abgestürzt") != std::string::npos;
    }
    RecordProperty("files", static_cast<int>(got.size()));
    RecordProperty("crashed", static_cast<int>(crashed));
    if (got.size() == files.size()) {
        ASSERT_TRUE(got.back()) << got.back().error();
        EXPECT_NEAR(static_cast<double>(got.back()->samples.size()), 24000.0, 4500.0);
    }
}

TEST(SoundboardWin32, TheHotkeyThreadRegistersWakesAndReportsTakenCombinations) {
    const auto dir = testing::scratch_dir("soundboard-hotkeys");
    VoiceFxEngine::Options v;
    v.shm_name = "Global\\ZzBoardWine" + std::to_string(GetCurrentProcessId());
    v.store = dir / "voice.json";
    auto voice = VoiceFxEngine::create(v);
    Soundboard::Options o;
    o.dir = dir / "soundboard";
    o.store = dir / "soundboard_v1.json";
    o.decode = in_process_batch_decoder();
    auto board = Soundboard::create(voice, o);
    board->start();
    for (int i = 0; i < 400 && board->loading(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(board->loading());

    // Registered on the board's own thread: this thread cannot take the combination.
    auto st = board->set_hotkey("stop", Hotkey{6, VK_F9, "Strg+Umschalt+F9"});
    ASSERT_TRUE(st) << st.error();
    EXPECT_TRUE(st->failed_hotkeys.empty());
    EXPECT_FALSE(RegisterHotKey(nullptr, 77, MOD_CONTROL | MOD_SHIFT, VK_F9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

    // A combination this thread holds fails there, and the reply already says so.
    ASSERT_TRUE(RegisterHotKey(nullptr, 78, MOD_CONTROL | MOD_SHIFT, VK_F10));
    st = board->set_hotkey("voice", Hotkey{6, VK_F10, "Strg+Umschalt+F10"});
    ASSERT_TRUE(st) << st.error();
    EXPECT_THAT(st->failed_hotkeys, ::testing::ElementsAre("Strg+Umschalt+F10"));
    UnregisterHotKey(nullptr, 78);

    board->stop();
    // The thread's hotkeys went with it.
    EXPECT_TRUE(RegisterHotKey(nullptr, 79, MOD_CONTROL | MOD_SHIFT, VK_F9));
    UnregisterHotKey(nullptr, 79);
}

TEST(SoundboardWin32, PlaySoundTakesTheMonitorImage) {
    const auto image = build_monitor_wav(std::vector<float>(48000, 0.5f), 0.6f);
    ASSERT_EQ(image.size(), 96044u);
    // wine accepts the image even without an audio device, so only acceptance is checked.
    EXPECT_TRUE(platform::play_wav_image_async(image));
    platform::stop_sound_playback();
}

} // namespace
} // namespace zz::audio
