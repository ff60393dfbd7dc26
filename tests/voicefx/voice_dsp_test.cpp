// The voice chain on the Linux build of the plug-in's own code.
#include "voicefx_plugin/dsp_math.hpp"
#include "voicefx_plugin/voice_dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zz::voicefx {
namespace {

BlockSettings enabled_preset(uint32_t mode, float mix = 1.0f, float gain = 1.0f) {
    BlockSettings s;
    s.enabled = true;
    s.mode = mode;
    s.mix = mix;
    s.gain = gain;
    s.custom_ratio = static_cast<float>(std::exp2(5.0 / 12.0));
    return s;
}

std::vector<float> run(VoiceDsp& dsp, const std::vector<float>& in, const BlockSettings& s) {
    std::vector<float> out;
    out.reserve(in.size());
    for (float x : in)
        out.push_back(dsp.process(x, s, nullptr, nullptr));
    return out;
}

std::vector<float> impulse(std::size_t n, std::size_t at = 0) {
    std::vector<float> v(n, 0.0f);
    v[at] = 1.0f;
    return v;
}

std::vector<float> sweep(std::size_t n, float amplitude) {
    std::vector<float> v(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double f = 100.0 * std::pow(80.0, static_cast<double>(i) / static_cast<double>(n));
        phase += 2 * M_PI * f / 48000.0;
        v[i] = amplitude * static_cast<float>(std::sin(phase));
    }
    return v;
}

// White noise shaped by a syllable-rate envelope: a rough stand-in for speech.
std::vector<float> speech_noise(std::size_t n) {
    std::vector<float> v(n);
    uint32_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        const float white = static_cast<float>((s >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        const float env = 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * 4.0f * static_cast<float>(i) / 48000.0f));
        v[i] = 0.6f * white * env;
    }
    return v;
}

TEST(VoiceDspMath, OwnFunctionsMatchTheLibrary) {
    for (double x = -40.0; x < 40.0; x += 0.0137) {
        EXPECT_NEAR(dspmath::sin_d(x), std::sin(x), 1e-11) << x;
        EXPECT_NEAR(dspmath::tanh_d(x), std::tanh(x), 1e-12) << x;
        EXPECT_NEAR(dspmath::exp2_d(x / 3) / std::exp2(x / 3), 1.0, 1e-12) << x;
        EXPECT_EQ(dspmath::floor_f(static_cast<float>(x)), std::floor(static_cast<float>(x))) << x;
    }
    EXPECT_TRUE(std::isnan(dspmath::tanh_d(NAN)));
}

TEST(VoiceDsp, CleanPresetIsInputTimesGainUnlimited) {
    VoiceDsp dsp;
    ASSERT_TRUE(dsp.build(48000));
    const auto s = enabled_preset(0, 1.0f, 2.0f);
    for (float x : {0.1f, -0.3f, 0.7f, 1.0f, -1.5f})
        EXPECT_EQ(dsp.process(x, s, nullptr, nullptr), 2.0f * x);
}

TEST(VoiceDsp, MixZeroIsSoftLimitedGain) {
    for (uint32_t preset = 1; preset <= 9; ++preset) {
        VoiceDsp dsp;
        ASSERT_TRUE(dsp.build(48000));
        const auto s = enabled_preset(preset, 0.0f, 1.0f);
        EXPECT_NEAR(dsp.process(1.0f, s, nullptr, nullptr), 0.8f + 0.2f * std::tanh(1.0f), 1e-6) << preset;
        EXPECT_FLOAT_EQ(dsp.process(0.5f, s, nullptr, nullptr), 0.5f) << preset;
    }
}

TEST(VoiceDsp, EchoPresetRepeatsEvery12480Samples) {
    VoiceDsp dsp;
    ASSERT_TRUE(dsp.build(48000));
    const auto out = run(dsp, impulse(40000), enabled_preset(7));
    EXPECT_FLOAT_EQ(out[0], 1.0f > 0.8f ? soft_limit(1.0f) : 1.0f);
    EXPECT_NEAR(out[12480], 0.55f, 1e-6);
    EXPECT_NEAR(out[24960], 0.55f * 0.38f, 1e-6);
    EXPECT_NEAR(out[37440], 0.55f * 0.38f * 0.38f, 1e-6);
    for (std::size_t i : {std::size_t{1}, std::size_t{12479}, std::size_t{12481}, std::size_t{30000}})
        EXPECT_EQ(out[i], 0.0f) << i;
}

TEST(VoiceDsp, RobotCombDelayIs288Samples) {
    VoiceDsp dsp;
    ASSERT_TRUE(dsp.build(48000));
    const auto out = run(dsp, impulse(600), enabled_preset(4));
    const float r0 = static_cast<float>(std::sin(2 * M_PI * 55.0 / 48000.0));
    EXPECT_NEAR(out[0], 0.9f * r0, 1e-6);
    EXPECT_NEAR(out[288], 0.9f * r0, 1e-6);
    for (std::size_t i = 1; i < 288; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(VoiceDsp, SwitchingPresetsClearsTheEchoTail) {
    VoiceDsp dsp;
    ASSERT_TRUE(dsp.build(48000));
    auto s = enabled_preset(7);
    dsp.process(1.0f, s, nullptr, nullptr);
    for (int i = 0; i < 100; ++i)
        dsp.process(0.0f, s, nullptr, nullptr);
    s.mode = 5;
    dsp.process(0.0f, s, nullptr, nullptr);
    s.mode = 7;
    float peak = 0;
    for (int i = 0; i < 13000; ++i)
        peak = std::max(peak, std::abs(dsp.process(0.0f, s, nullptr, nullptr)));
    EXPECT_EQ(peak, 0.0f);
}

TEST(VoiceDsp, SampleRateLimitsAndCorners) {
    VoiceDsp low;
    ASSERT_TRUE(low.build(8000));
    low.set_voice_mode(2); // 16 kHz low-pass at 8 kHz: limited to 0.49 x 8 kHz
    Biquad expected;
    expected.set_lowpass(3920.0f, 8000.0f);
    EXPECT_FLOAT_EQ(low.lowpass1().b0, expected.b0);
    EXPECT_FLOAT_EQ(low.lowpass1().a1, expected.a1);
    VoiceDsp high;
    ASSERT_TRUE(high.build(400000));
    EXPECT_EQ(high.sample_rate(), 384000.0f);
    EXPECT_EQ(high.echo_length(), 384000u);
    VoiceDsp normal;
    ASSERT_TRUE(normal.build(48000));
    EXPECT_EQ(normal.pitch_ring_size(), 2048u);
}

// A pool with one clip; the header lies in front of it as in the shared memory.
struct PoolFixture {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[kShmSize]()};
    ShmHeader* header() { return reinterpret_cast<ShmHeader*>(bytes.get()); }
    void clip(uint32_t slot, uint32_t offset, const std::vector<float>& samples, uint32_t generation = 7) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            sample_pool(header())[offset + i] = samples[i];
        header()->slot_table[slot] = {generation, offset, static_cast<uint32_t>(samples.size()), 0};
    }
};

int clip_duration(float rate, uint32_t length) {
    VoiceDsp dsp;
    dsp.build(rate);
    PoolFixture pool;
    pool.clip(3, 100, std::vector<float>(length, 0.25f));
    BoardVoice voices[kVoiceCount];
    voices[0] = {true, 3, 0.0, 7, 1.0f};
    BlockSettings s;
    s.voices_active = true;
    s.clip_step = 48000.0 / rate;
    int playing = 0;
    while (voices[0].active && playing < 100000) {
        const float y = dsp.process(0.0f, s, voices, pool.header());
        if (voices[0].active) {
            EXPECT_FLOAT_EQ(y, 0.25f);
            ++playing;
        }
    }
    return playing;
}

TEST(VoiceDsp, ClipLastsLengthMinusOneAndFollowsTheRate) {
    EXPECT_EQ(clip_duration(48000, 1000), 999);
    // 48,000 / 44,100 = 1.0884 samples per output sample.
    EXPECT_EQ(clip_duration(44100, 1000), static_cast<int>(std::ceil(999 / (48000.0 / 44100.0))));
}

TEST(VoiceDsp, RefilledSlotStopsTheVoice) {
    VoiceDsp dsp;
    dsp.build(48000);
    PoolFixture pool;
    pool.clip(0, 0, std::vector<float>(500, 0.5f));
    BoardVoice voices[kVoiceCount];
    voices[0] = {true, 0, 0.0, 7, 1.0f};
    BlockSettings s;
    s.voices_active = true;
    EXPECT_FLOAT_EQ(dsp.process(0.0f, s, voices, pool.header()), 0.5f);
    pool.header()->slot_table[0].generation = 8;
    EXPECT_EQ(dsp.process(0.0f, s, voices, pool.header()), 0.0f);
    EXPECT_FALSE(voices[0].active);
}

TEST(VoiceDsp, LimitedPresetsAndClipsStayBelowFullScale) {
    PoolFixture pool;
    std::vector<float> loud(20000);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i % 2 ? 1.0f : -1.0f) * 1.0f;
    for (uint32_t slot = 0; slot < 8; ++slot)
        pool.clip(slot, slot * 20000, loud);
    const auto signal = sweep(20000, 4.0f);
    for (uint32_t preset = 1; preset <= 9; ++preset) {
        VoiceDsp dsp;
        dsp.build(48000);
        BoardVoice voices[kVoiceCount];
        for (uint32_t v = 0; v < kVoiceCount; ++v)
            voices[v] = {true, v, 0.0, 7, 4.0f};
        auto s = enabled_preset(preset, 1.0f, 4.0f);
        s.board_volume = 4.0f;
        s.voices_active = true;
        float peak = 0;
        for (float x : signal)
            peak = std::max(peak, std::abs(dsp.process(x, s, voices, pool.header())));
        // In single precision tanh of a large overdrive rounds to 1: full scale is
        // reached, never passed.
        EXPECT_LE(peak, 1.0f) << preset;
    }
}

// ---- stored reference outputs -------------------------------------------------------
//
// Every 16th sample of 4,800 (0.1 s) plus the energy and peak of all of them, per
// preset and test signal. ZZ_WRITE_VOICE_REFERENCES=1 writes the file anew.

constexpr float kReferenceTolerance = 2e-5f;

struct Reference {
    std::string name;
    std::vector<float> points;
};

std::vector<Reference> compute_references() {
    const std::vector<std::pair<std::string, std::vector<float>>> signals = {
        {"sweep", sweep(4800, 0.5f)}, {"speech", speech_noise(4800)}, {"impulse", impulse(4800, 100)}};
    std::vector<Reference> out;
    for (uint32_t preset = 0; preset <= 9; ++preset)
        for (const auto& [name, signal] : signals) {
            VoiceDsp dsp;
            dsp.build(48000);
            const auto y = run(dsp, signal, enabled_preset(preset, 1.0f, preset == 0 ? 1.5f : 1.0f));
            Reference r{std::to_string(preset) + "/" + name, {}};
            double energy = 0;
            float peak = 0;
            for (std::size_t i = 0; i < y.size(); ++i) {
                if (i % 16 == 0) r.points.push_back(y[i]);
                energy += static_cast<double>(y[i]) * y[i];
                peak = std::max(peak, std::abs(y[i]));
            }
            r.points.push_back(static_cast<float>(energy));
            r.points.push_back(peak);
            out.push_back(std::move(r));
        }
    return out;
}

TEST(VoiceDsp, PresetsMatchStoredReferences) {
    const std::string file = std::string(ZZ_VOICEFX_REFERENCES);
    const auto now = compute_references();
    if (std::getenv("ZZ_WRITE_VOICE_REFERENCES")) {
        std::ofstream out(file);
        for (const auto& r : now) {
            out << r.name;
            for (float v : r.points) {
                char buf[32];
                std::snprintf(buf, sizeof buf, " %.9g", v);
                out << buf;
            }
            out << "\n";
        }
    }
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::string line;
    std::size_t index = 0;
    while (std::getline(in, line)) {
        ASSERT_LT(index, now.size());
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        EXPECT_EQ(name, now[index].name);
        std::vector<float> stored;
        float v;
        while (fields >> v)
            stored.push_back(v);
        ASSERT_EQ(stored.size(), now[index].points.size()) << name;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const float tol = kReferenceTolerance * std::max(1.0f, std::abs(stored[i]));
            ASSERT_NEAR(now[index].points[i], stored[i], tol) << name << " point " << i;
        }
        ++index;
    }
    EXPECT_EQ(index, now.size());
}

} // namespace
} // namespace zz::voicefx
