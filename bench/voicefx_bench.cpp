// The voice plug-in's block routine: 480-sample blocks at 48 kHz through the heaviest
// presets with eight soundboard voices playing; the time per block (median and p99
// over 3,000 blocks), the allocations after construction, and silence after a signal
// against the signal itself (denormals).
#include "audio/voice_fx_shm.hpp"
#include "platform/sim/machine.hpp"
#include "voicefx_plugin/plugin.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

// Runs the plug-in's process_replacing directly, without a host, and prints one line of timings
// per preset. main creates the shared block, fills its eight sound slots and then makes a fresh
// plug-in instance for each preset, steering it through the block's header. measure times the
// blocks and reads g_allocations around each call. The counter covers every thread, so an
// allocation made elsewhere during a call is counted too.
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace zz;
using namespace zz::voicefx;

struct Figures {
    double median_us, p99_us;
    long allocations; // inside the block routine
};

static Figures measure(vst::AEffect* e, std::vector<float>& in, std::vector<float>& out, int blocks,
                       const std::function<void(int)>& before) {
    std::vector<double> t;
    t.reserve(static_cast<std::size_t>(blocks));
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    long allocations = 0;
    for (int b = 0; b < blocks; ++b) {
        // Runs ahead of both the counter and the clock, so the heartbeat and the queued commands
        // cost the figures nothing.
        before(b);
        const long a0 = g_allocations.load();
        const auto start = std::chrono::steady_clock::now();
        e->process_replacing(e, ins, outs, 480);
        const auto end = std::chrono::steady_clock::now();
        allocations += g_allocations.load() - a0;
        t.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(t.begin(), t.end());
    // Picks from the sorted times by index: for 3,000 blocks, entries 1500 and 2970. At least one
    // block is needed, or the vector is empty here.
    return {t[t.size() / 2], t[t.size() * 99 / 100], allocations};
}

int main() {
    sim::update([](sim::Machine& m) { m.elevated = true; });
    // The process id keeps two benches running at once from sharing a block.
    const std::string name = "Global\\ZzVoiceBench" + std::to_string(::getpid());
    ::setenv("KST_VOICEFX_SHM", name.c_str(), 1);
    auto block = audio::open_voice_fx_block(name);
    if (!block) {
        std::fprintf(stderr, "no block: %s\n", block.error().c_str());
        return 1;
    }
    // Points into the block, so it is valid only until the reset at the end, which comes after the
    // last plug-in is closed.
    ShmHeader* h = (*block)->header();
    for (uint32_t s = 0; s < 8; ++s) {
        // Slots lie end to end in the pool: slot 2 starts at sample 960,000. The loop below fills
        // the same range, so both must change together.
        h->slot_table[s] = {s + 1, s * 480000, 480000, 0};
        for (uint32_t i = 0; i < 480000; ++i)
            sample_pool(h)[s * 480000 + i] = 0.05f * std::sin(0.001f * static_cast<float>(i * (s + 1)));
    }
    std::vector<float> signal(480), silence(480, 0.0f), out(480);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.4f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    for (uint32_t preset : {3u, 8u, 9u, 1u, 4u, 7u}) {
        vst::AEffect* e = VSTPluginMain(nullptr);
        // Block numbers restart at 0 in every measure call, so each run begins with a heartbeat
        // and eight play commands. 900 blocks are 432,000 samples, less than the 480,000 of a
        // slot, so a sound is queued again before it would run out.
        const auto beat = [&](int b) {
            if (b % 100 == 0) store_u64(h->app_heartbeat_ms, platform::tick_count_ms());
            // Keep eight voices playing.
            if (b % 900 == 0)
                for (uint32_t s = 0; s < 8; ++s)
                    queue_board_command(h, kBoardCmdPlay, s, 1.0f);
        };
        store_u32(h->voice_enabled, 1);
        store_u32(h->voice_mode, preset);
        store_f32(h->pitch_semitones, 5.0f);
        measure(e, signal, out, 100, beat); // connect, warm up
        const auto sig = measure(e, signal, out, 3000, beat);
        // Uses the same instance straight after the signal, so whatever the effects still hold
        // decays during this run. Only the input is silent; the soundboard voices are still
        // queued.
        const auto quiet = measure(e, silence, out, 3000, beat);
        const long allocations = sig.allocations + quiet.allocations;
        std::printf("preset %u + 8 voices: signal median %.1f us p99 %.1f us | silence median %.1f us p99 %.1f us "
                    "(x%.2f) | allocations after construction: %ld\n",
                    preset, sig.median_us, sig.p99_us, quiet.median_us, quiet.p99_us, quiet.median_us / sig.median_us,
                    allocations);
        e->dispatcher(e, vst::kEffClose, 0, 0, nullptr, 0);
    }
    block->reset();
    return 0;
}
