// The voice plug-in's block routine over random shared-memory contents, built with
// AddressSanitizer: whatever the header, the command ring, the slot table and the
// pool hold, the routine reads and writes only inside the block and its own buffers,
// and every sample it hands back is finite. The seed is fixed, so a failure repeats.
#include "voicefx_plugin/plugin.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace zz::voicefx {
namespace {

class Fuzzer {
  public:
    Fuzzer() : block_(std::make_unique<uint32_t[]>(kShmSize / 4)) {}

    ShmHeader* header() { return reinterpret_cast<ShmHeader*>(block_.get()); }
    float* pool() { return sample_pool(header()); }

    uint32_t u32() { return static_cast<uint32_t>(rng_()); }
    bool chance(uint32_t in) { return rng_() % in == 0; }
    float any_float() {
        switch (rng_() % 8) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return (rng_() & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        case 2: return std::bit_cast<float>(u32()); // any bit pattern, denormals included
        case 3: return std::numeric_limits<float>::denorm_min();
        case 4: return static_cast<float>(static_cast<int32_t>(u32())); // large
        default: return std::uniform_real_distribution<float>(-20.0f, 20.0f)(rng_);
        }
    }
    float signal() { return chance(50) ? any_float() : std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng_); }

    // A header that is whole garbage, a valid one with random settings, or one with
    // a ring and slot table that point anywhere.
    void scramble_header(uint64_t now) {
        auto* words = block_.get();
        const uint32_t how = rng_() % 4;
        for (uint64_t i = 0; i < kShmHeaderBytes / 4; ++i)
            if (how == 0 || chance(4)) words[i] = u32();
        ShmHeader* h = header();
        if (how != 0) {
            h->magic = kShmMagic;
            h->version = kShmVersion;
            h->app_heartbeat_ms = chance(8) ? u32() : now;
            h->voice_enabled = u32() & 1;
            h->voice_mode = chance(4) ? u32() : u32() % 10;
            h->pitch_semitones = any_float();
            h->mix = any_float();
            h->gain = any_float();
            h->board_volume = any_float();
        }
        for (auto& slot : h->slot_table) {
            if (chance(2)) continue;
            slot.generation = chance(3) ? 0 : u32();
            // Offsets and lengths near and past the pool's end, and wrapping sums.
            switch (rng_() % 3) {
            case 0: slot.offset = u32(); slot.length = u32(); break;
            case 1: slot.offset = static_cast<uint32_t>(kPoolSamples) - u32() % 4096; slot.length = u32() % 100000; break;
            default: slot.offset = u32() % static_cast<uint32_t>(kPoolSamples); slot.length = u32() % 48000; break;
            }
        }
        // Commands of every kind, for any slot, with sequence numbers that match or not.
        const uint32_t counter = chance(4) ? u32() : h->command_counter + rng_() % 40;
        for (uint32_t k = 0; k < rng_() % 40; ++k) {
            const uint32_t n = counter - k;
            BoardCommand& c = h->command_ring[n & (kRingEntries - 1)];
            c.seq = chance(5) ? u32() : n;
            c.kind = chance(5) ? u32() : 1 + rng_() % 3;
            c.slot = chance(5) ? u32() : u32() % 64;
            c.volume = any_float();
        }
        h->command_counter = counter;
    }
    void scramble_pool() {
        float* p = pool();
        for (int k = 0; k < 2000; ++k) {
            const uint64_t at = rng_() % kPoolSamples;
            const uint64_t run = 1 + rng_() % 512;
            for (uint64_t i = at; i < at + run && i < kPoolSamples; ++i)
                p[i] = any_float();
        }
    }

    std::mt19937_64 rng_{0x5eed'0f'501ceULL};

  private:
    std::unique_ptr<uint32_t[]> block_;
};

TEST(VoiceFxFuzz, BlockRoutineStaysInsideItsMemoryAndGivesFiniteSamples) {
    Fuzzer f;
    f.scramble_pool();
    vst::AEffect* e = VSTPluginMain(nullptr);
    ASSERT_NE(e, nullptr);
    auto& p = *static_cast<VoiceFxPlugin*>(e->object);
    // The plug-in's view is the fuzzer's own heap block, whose bounds the sanitizer knows.
    p.view.address = f.header();
    p.view.size = kShmSize;
    p.view.writable = true;
    p.connected = true;

    std::vector<float> input(4096), output(4096);
    uint64_t non_finite = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        if (iteration % 4 == 0) f.scramble_header(platform::plugin_os::tick_count_ms());
        if (iteration % 500 == 499) f.scramble_pool();
        if (f.chance(40)) {
            const float rates[] = {7999.0f, 8000.0f, 44100.0f, 48000.0f, 96000.0f, 400000.0f,
                                   std::numeric_limits<float>::quiet_NaN(), f.any_float()};
            e->dispatcher(e, vst::kEffSetSampleRate, 0, 0, nullptr, rates[f.u32() % 8]);
        }
        if (f.chance(60)) e->dispatcher(e, vst::kEffMainsChanged, 0, f.u32() & 1, nullptr, 0);
        const auto frames = static_cast<int32_t>(f.chance(10) ? 1 + f.u32() % 4096 : 480);
        for (int32_t i = 0; i < frames; ++i)
            input[static_cast<size_t>(i)] = f.signal();
        float* ins[] = {input.data()};
        float* outs[] = {output.data()};
        if (f.chance(8)) {
            e->process(e, ins, outs, frames);
        } else {
            e->process_replacing(e, ins, outs, frames);
            for (int32_t i = 0; i < frames; ++i)
                if (!std::isfinite(output[static_cast<size_t>(i)])) ++non_finite;
        }
        std::fill(output.begin(), output.end(), 0.0f);
    }
    EXPECT_EQ(non_finite, 0u);
    // The view is the fuzzer's, not a mapping; the plug-in must not unmap it.
    p.view = platform::plugin_os::SharedView{};
    p.connected = false;
    e->dispatcher(e, vst::kEffClose, 0, 0, nullptr, 0);
}

} // namespace
} // namespace zz::voicefx
