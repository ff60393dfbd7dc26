// The plug-in's host interface and its reading of the shared memory, on the Linux
// build of the plug-in's code, against a block the program's own side created.
#include "audio/voice_fx_shm.hpp"
#include "support/sim_machine.hpp"
#include "voicefx_plugin/plugin.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zz::voicefx {
namespace {

class VoicePluginTest : public testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        name_ = "Global\\ZzVoiceTest" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::setenv("KST_VOICEFX_SHM", name_.c_str(), 1);
    }
    void TearDown() override {
        if (effect_) effect_->dispatcher(effect_, vst::kEffClose, 0, 0, nullptr, 0);
        ::unsetenv("KST_VOICEFX_SHM");
        block_.reset();
        SimMachineTest::TearDown();
    }
    ShmHeader* open_block() {
        auto h = audio::open_voice_fx_block(name_);
        EXPECT_TRUE(h) << (h ? "" : h.error());
        block_ = *h;
        beat();
        return block_->header();
    }
    void beat() { store_u64(block_->header()->app_heartbeat_ms, platform::tick_count_ms()); }
    vst::AEffect* plugin() {
        if (!effect_) effect_ = VSTPluginMain(nullptr);
        return effect_;
    }
    std::vector<float> block(const std::vector<float>& in) {
        std::vector<float> input = in, output(in.size(), -9.0f);
        float* ins[] = {input.data()};
        float* outs[] = {output.data()};
        plugin()->process_replacing(plugin(), ins, outs, static_cast<int32_t>(in.size()));
        return output;
    }
    VoiceFxPlugin& instance() { return *static_cast<VoiceFxPlugin*>(plugin()->object); }

    std::string name_;
    std::shared_ptr<audio::VoiceFxShmHandle> block_;
    vst::AEffect* effect_ = nullptr;
};

TEST_F(VoicePluginTest, EffectRecordAndRequests) {
    auto* e = plugin();
    ASSERT_NE(e, nullptr);
    const auto* raw = reinterpret_cast<const uint8_t*>(e);
    uint32_t magic;
    std::memcpy(&magic, raw, 4);
    EXPECT_EQ(magic, 0x56737450u);
    EXPECT_EQ(e->num_inputs, 1);
    EXPECT_EQ(e->num_outputs, 1);
    EXPECT_EQ(e->flags, 0x10);
    EXPECT_EQ(e->unique_id, 0x4B535678);
    EXPECT_EQ(e->version, 1000);
    EXPECT_EQ(e->io_ratio, 1.0f);
    char text[64] = {};
    EXPECT_EQ(e->dispatcher(e, vst::kEffGetEffectName, 0, 0, text, 0), 1);
    EXPECT_STREQ(text, "ZizirurIzudur Voice");
    EXPECT_EQ(e->dispatcher(e, vst::kEffGetVendorString, 0, 0, text, 0), 1);
    EXPECT_STREQ(text, "ZizirurIzudur");
    EXPECT_EQ(e->dispatcher(e, vst::kEffGetEffectName, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(e->dispatcher(e, vst::kEffOpen, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(e->dispatcher(e, vst::kEffGetPlugCategory, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(e->dispatcher(e, vst::kEffGetVstVersion, 0, 0, nullptr, 0), 2400);
    EXPECT_EQ(e->dispatcher(e, vst::kEffGetVendorVersion, 0, 0, nullptr, 0), 1000);
    EXPECT_EQ(e->get_parameter(e, 0), 0.0f);
}

TEST_F(VoicePluginTest, SampleRateRequests) {
    auto* e = plugin();
    const struct {
        float rate;
        float expected;
    } cases[] = {{44100.0f, 44100.0f}, {44100.3f, 44100.0f}, {7999.0f, 44100.0f},
                 {NAN, 44100.0f},      {48000.0f, 48000.0f}, {400000.0f, 384000.0f}};
    for (const auto& c : cases) {
        e->dispatcher(e, vst::kEffSetSampleRate, 0, 0, nullptr, c.rate);
        EXPECT_EQ(instance().dsp.sample_rate(), c.expected) << c.rate;
    }
}

TEST_F(VoicePluginTest, WithoutApplicationTheOutputIsTheInput) {
    std::vector<float> in(480);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.01f * static_cast<float>(i)) * 1.7f;
    // No block at all, then a block whose heartbeat is 4 s old.
    EXPECT_EQ(block(in), in);
    auto* h = open_block();
    store_u32(h->voice_enabled, 1);
    store_u32(h->voice_mode, 3);
    store_u64(h->app_heartbeat_ms, platform::tick_count_ms() - 4000);
    instance().retry_countdown = 0;
    EXPECT_EQ(block(in), in);
    EXPECT_TRUE(instance().connected);
    EXPECT_GE(load_u64(h->plugin_heartbeat_ms), platform::tick_count_ms() - 1000);
    EXPECT_EQ(load_u32(h->plugin_sample_rate), 48000u);
}

TEST_F(VoicePluginTest, ClampsWhatTheBlockHolds) {
    auto* h = open_block();
    store_u32(h->voice_enabled, 1);
    store_u32(h->voice_mode, 77);
    store_f32(h->pitch_semitones, NAN);
    store_f32(h->mix, 9.0f);
    store_f32(h->gain, INFINITY);
    store_f32(h->board_volume, -3.0f);
    const auto s = read_block_settings(h);
    EXPECT_EQ(s.mode, 9u);
    EXPECT_EQ(s.custom_ratio, 1.0f);
    EXPECT_EQ(s.mix, 1.0f);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.board_volume, 0.0f);
}

TEST_F(VoicePluginTest, NonFiniteOutputResetsTheChain) {
    auto* h = open_block();
    store_u32(h->voice_enabled, 1);
    store_u32(h->voice_mode, 6);
    std::vector<float> in(480, 0.2f);
    in[10] = NAN;
    block(in);
    const auto after = block(std::vector<float>(480, 0.0f));
    for (float y : after)
        ASSERT_TRUE(std::isfinite(y));
}

void fill_slot(ShmHeader* h, uint32_t slot, uint32_t generation, uint32_t length = 48000) {
    h->slot_table[slot] = {generation, slot * length, length, 0};
    for (uint32_t i = 0; i < length; ++i)
        sample_pool(h)[slot * length + i] = 0.01f;
}

TEST_F(VoicePluginTest, SoundboardCommands) {
    auto* h = open_block();
    block(std::vector<float>(16)); // connects; commands before this are never played
    for (uint32_t s = 0; s < 10; ++s)
        fill_slot(h, s, 100 + s);
    // Nine plays: eight voices, the ninth is dropped; slot 64 and an empty slot do nothing.
    for (uint32_t s = 0; s < 9; ++s)
        queue_board_command(h, kBoardCmdPlay, s, 1.0f);
    queue_board_command(h, kBoardCmdPlay, 64, 1.0f);
    h->slot_table[20].generation = 0;
    queue_board_command(h, kBoardCmdPlay, 20, 1.0f);
    block(std::vector<float>(16));
    int active = 0;
    for (const auto& v : instance().voices)
        active += v.active;
    EXPECT_EQ(active, 8);
    EXPECT_EQ(instance().voices[7].slot, 7u);
    // A second play of a playing slot restarts it.
    queue_board_command(h, kBoardCmdPlay, 2, 1.0f);
    block(std::vector<float>(1));
    EXPECT_EQ(instance().voices[2].position, 1.0);
    queue_board_command(h, kBoardCmdStopSlot, 2, 0.0f);
    block(std::vector<float>(1));
    EXPECT_FALSE(instance().voices[2].active);
    queue_board_command(h, kBoardCmdStopAll, 0, 0.0f);
    block(std::vector<float>(1));
    for (const auto& v : instance().voices)
        EXPECT_FALSE(v.active);
}

TEST_F(VoicePluginTest, OnlyTheNewest32OfAPileAreRead) {
    auto* h = open_block();
    block(std::vector<float>(16));
    fill_slot(h, 5, 9);
    fill_slot(h, 6, 9);
    // Forty commands while the application's heartbeat is stale: a play of slot 5
    // first, then stop-alls, then a play of slot 6 as the very last.
    store_u64(h->app_heartbeat_ms, platform::tick_count_ms() - 10000);
    queue_board_command(h, kBoardCmdPlay, 5, 1.0f);
    for (int i = 0; i < 38; ++i)
        queue_board_command(h, kBoardCmdStopSlot, 40, 0.0f);
    queue_board_command(h, kBoardCmdPlay, 6, 1.0f);
    block(std::vector<float>(16));
    EXPECT_FALSE(instance().voices[0].active);
    beat();
    block(std::vector<float>(1));
    EXPECT_TRUE(instance().voices[0].active);
    EXPECT_EQ(instance().voices[0].slot, 6u);
    EXPECT_FALSE(instance().voices[1].active);
}

TEST(VoiceShmRing, CounterWrapsToOne) {
    std::vector<uint8_t> bytes(sizeof(ShmHeader));
    auto* h = reinterpret_cast<ShmHeader*>(bytes.data());
    h->command_counter = 0xFFFFFFFFu;
    EXPECT_EQ(queue_board_command(h, kBoardCmdPlay, 3, 0.5f), 1u);
    EXPECT_EQ(h->command_ring[1].seq, 1u);
    BoardCommand c;
    EXPECT_TRUE(read_board_command(h, 1, c));
    EXPECT_EQ(c.slot, 3u);
    EXPECT_FALSE(read_board_command(h, 33, c));
    EXPECT_FALSE(read_board_command(h, 0, c));
}

// A writer process floods the ring for a second while this process reads like the
// plug-in: no entry is ever read as a mixture of two commands, none twice.
TEST_F(VoicePluginTest, TwoProcessFloodReadsNoMixedEntry) {
    auto* h = open_block();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        uint32_t k = 0;
        while (std::chrono::steady_clock::now() < end) {
            ++k;
            // Every field carries the same number, so a mixture shows.
            queue_board_command(h, k, k, static_cast<float>(k & 0xFFFF));
        }
        ::_exit(0);
    }
    uint32_t last = load_u32_acquire(h->command_counter);
    uint64_t read = 0, mixed = 0, twice = 0;
    uint32_t newest_seen = 0;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        const uint32_t counter = load_u32_acquire(h->command_counter);
        if (counter == last) continue;
        if (counter - last >= 33) last = counter - 32;
        for (uint32_t n = last + 1;; ++n) {
            BoardCommand c;
            if (n != 0 && read_board_command(h, n, c)) {
                ++read;
                if (c.kind != c.slot || c.volume != static_cast<float>(c.kind & 0xFFFF)) ++mixed;
                if (c.kind <= newest_seen) ++twice;
                newest_seen = c.kind;
            }
            if (n == counter) break;
        }
        last = counter;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(read, 1000u);
    EXPECT_EQ(mixed, 0u);
    EXPECT_EQ(twice, 0u);
}

} // namespace
} // namespace zz::voicefx
