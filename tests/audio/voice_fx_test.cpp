// The voice changer on the simulated machine: set-up, removal and their undo paths.
#include "audio/audio_endpoints.hpp"
#include "audio/equalizer_apo.hpp"
#include "audio/mic_chain.hpp"
#include "audio/voice_fx.hpp"
#include "platform/whole_file.hpp"
#include "core/text.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace zz::audio {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr const char* kMicA = "{0.0.1.00000000}.{aaaaaaaa-1111-2222-3333-444444444444}";
// The character after the brace ends the name SetUp registers, so the two capture devices are
// called "Mic a" and "Mic b".
constexpr const char* kA = "{aaaaaaaa-1111-2222-3333-444444444444}";
constexpr const char* kB = "{bbbbbbbb-1111-2222-3333-444444444444}";
// Effect that kA has in its slot before set-up. The tests expect it under PreMixChild while the
// hook is in place and back in the slot once the microphone is restored.
constexpr const char* kMsStream = "{62dc1a93-ae24-464c-a43e-452f824c4250}";

std::string hklm(const std::string& sub) { return "HKEY_LOCAL_MACHINE\\" + sub; }

// Gives each test two active capture devices, an Equalizer APO directory with a user
// configuration, and an engine with its own store file. kA starts with an effect in its slot and
// kB is given none, so set-up is tried on both kinds of microphone.
class VoiceFxTest : public testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        (void)kMicA;
        // Erasing invalidates the iterator, so the loop below goes on from the one that erase
        // returns.
        machine([](sim::Machine& m) {
            // No output devices: the managed block then names the microphone alone.
            for (auto it = m.registry.begin(); it != m.registry.end();)
                it = it.key().find("\\Audio\\Render\\") != std::string::npos ? m.registry.erase(it) : std::next(it);
            for (const char* id : {kA, kB}) {
                const std::string ep = hklm(std::string(kCaptureKey) + "\\" + id);
                m.registry[ep] = Json{{"DeviceState", {{"type", "REG_DWORD"}, {"data", 1}}}};
                m.registry[ep + "\\Properties"] =
                    Json{{kNameValueA, {{"type", "REG_SZ"}, {"data", std::string("Mic ") + id[1]}}}};
            }
            m.registry[hklm(mic_fx_key(kA))] = Json{{kFxSlot5, {{"type", "REG_SZ"}, {"data", kMsStream}}}};
            sim::Tool net;
            net.program = "net.exe";
            m.tools.push_back(net);
        });
        eapo_config_ = sim::host_path("C:\\Program Files\\EqualizerAPO\\config");
        fs::create_directories(eapo_config_);
        // Presence of this DLL is what counts as an installation: the install test deletes it and
        // equalizer_apo_installed() then turns false.
        std::ofstream(sim::host_path("C:\\Program Files\\EqualizerAPO\\EqualizerAPO.dll")) << "MZ";
        // Binary mode writes the CRLF pairs exactly as given, which matters because the tests
        // compare the file byte for byte.
        std::ofstream(eapo_config_ / "config.txt", std::ios::binary) << "Preamp: -3 dB\r\nInclude: user.txt\r\n";
        VoiceFxEngine::Options o;
        // Process id and test name keep the shared block of one test apart from that of another
        // running at the same time.
        o.shm_name = "Global\\ZzVoiceFxTest" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Tests that create a second engine pass this same path, so what engine_ stored is what
        // the second one loads.
        o.store = root() / "voice_fx_v1.json";
        engine_ = VoiceFxEngine::create(o);
    }
    void TearDown() override {
        // The engine goes first, while the simulated machine it was created on still exists.
        engine_.reset();
        SimMachineTest::TearDown();
    }
    // Returns a copy of the key's values, or null JSON if the key is absent. A null result
    // therefore means that the key itself is gone, not just empty.
    Json reg(const std::string& sub) {
        const auto s = state();
        // A scan instead of a lookup, because registry key names match without regard to case.
        for (auto it = s.registry.begin(); it != s.registry.end(); ++it)
            if (text::iequals_ascii(it.key(), hklm(sub))) return *it;
        return nullptr;
    }
    // The marker text keeps a file that cannot be read distinct from an empty one.
    std::string config() { return files::read_file(eapo_config_ / "config.txt").value_or("<none>"); }

    fs::path eapo_config_;
    std::shared_ptr<VoiceFxEngine> engine_;
};

// Set-up replaces the effect in the slot with Equalizer APO's, carries the former one over into
// the child key, and leaves a backup file for the restore.
TEST_F(VoiceFxTest, SetUpHooksTheMicrophoneAndWritesTheBlock) {
    ASSERT_TRUE(engine_->handle());
    auto st = engine_->setup_mic(kA);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->state.mic_id, kA);
    const auto fx = reg(mic_fx_key(kA));
    EXPECT_EQ(fx[kFxSlot5]["data"], kEqualizerApoClsid);
    EXPECT_EQ(reg(mic_child_key(kA))["PreMixChild"]["data"], kMsStream);
    EXPECT_EQ(reg(mic_child_key(kA))["UseOriginalAPOPreMix"]["data"], 1);
    // The managed block goes in front of the user's lines, which follow it unchanged.
    EXPECT_EQ(config(), std::string(kKstVoiceBlockBegin) + "\r\nDevice: " + kA +
                            "\r\nInclude: kst_voice.txt\r\n" + kKstVoiceBlockEnd +
                            "\r\nPreamp: -3 dB\r\nInclude: user.txt\r\n");
    EXPECT_TRUE(fs::exists(mic_backup_path(kA)));
    EXPECT_EQ(voicefx::load_u32(engine_->handle()->header()->voice_mode), 1u);
}

// Only one microphone is hooked at a time. Moving to kB must undo all three traces on kA: the
// slot, the child key and the backup file.
TEST_F(VoiceFxTest, SetUpOnBRestoresAAfterBIsHooked) {
    { auto first = engine_->setup_mic(kA); ASSERT_TRUE(first) << first.error(); }
    auto st = engine_->setup_mic(kB);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->state.mic_id, kB);
    EXPECT_EQ(reg(mic_fx_key(kA))[kFxSlot5]["data"], kMsStream);
    EXPECT_TRUE(reg(mic_child_key(kA)).is_null());
    EXPECT_FALSE(fs::exists(mic_backup_path(kA)));
    EXPECT_EQ(reg(mic_fx_key(kB))[kFxSlot5]["data"], kEqualizerApoClsid);
    EXPECT_THAT(config(), HasSubstr(std::string("Device: ") + kB));
}

// A failure at each registry write of the set-up undoes everything: A, set up before,
// keeps working; B is as it was.
TEST_F(VoiceFxTest, FailingSetUpStepUndoesItsEarlierSteps) {
    { auto first = engine_->setup_mic(kA); ASSERT_TRUE(first) << first.error(); }
    // Snapshots taken with kA hooked; each failed attempt has to lead back to exactly this state.
    const auto config_before = config();
    const auto b_before = reg(mic_fx_key(kB));
    // Attempt number "after" lets that many registry writes succeed and fails the next one: 0 hits
    // the first write, 3 the fourth. Once a set-up succeeds, it had no write left to fail and the
    // loop can stop.
    for (int after = 0; after < 8; ++after) {
        // The middle value limits the fault to one call, so the writes that the undo makes
        // afterwards go through.
        machine([&](sim::Machine& m) { m.faults["RegSetValueExW"] = {5, 1, after}; });
        auto st = engine_->setup_mic(kB);
        machine([](sim::Machine& m) { m.faults.clear(); });
        if (st) break; // every write went through
        EXPECT_EQ(engine_->state().mic_id, kA) << after;
        EXPECT_EQ(config(), config_before) << after;
        EXPECT_EQ(reg(mic_fx_key(kB)), b_before) << after;
        EXPECT_TRUE(reg(mic_child_key(kB)).is_null()) << after;
        EXPECT_FALSE(fs::exists(mic_backup_path(kB))) << after;
        EXPECT_EQ(reg(mic_fx_key(kA))[kFxSlot5]["data"], kEqualizerApoClsid) << after;
    }
}

// With the store file gone, the new engine knows no microphone, so remove_mic has to find the
// hooked one from what set-up left on the machine.
TEST_F(VoiceFxTest, RemovalFindsTheMicrophoneWhenTheStoreLostIt) {
    { auto first = engine_->setup_mic(kA); ASSERT_TRUE(first) << first.error(); }
    fs::remove(root() / "voice_fx_v1.json");
    VoiceFxEngine::Options o;
    // A name of its own, because engine_ is still alive and holds its block.
    o.shm_name = "Global\\ZzVoiceFxTestLost" + std::to_string(::getpid());
    o.store = root() / "voice_fx_v1.json";
    auto fresh = VoiceFxEngine::create(o);
    // Without this precondition the removal could succeed simply by reading the id from the store.
    ASSERT_FALSE(fresh->state().mic_id);
    auto st = fresh->remove_mic();
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(reg(mic_fx_key(kA))[kFxSlot5]["data"], kMsStream);
    EXPECT_EQ(config(), "Preamp: -3 dB\r\nInclude: user.txt\r\n");
    EXPECT_FALSE(fs::exists(eapo_config_ / "kst_voice.txt"));
}

// Without an end marker, the Device and Include lines after the begin marker go and the first
// other line, Preamp, stays. With one, everything up to it goes. Lines come out with CRLF, even a
// last line that had no line end.
TEST(VoiceConfigBlock, BeginWithoutEndDropsOnlyTheBlockLines) {
    const std::string text = std::string("a\n") + kKstVoiceBlockBegin + "\nDevice: {x}\nInclude: kst_voice.txt\nPreamp: 1 dB\nb\n";
    EXPECT_EQ(strip_voice_block(text), "a\r\nPreamp: 1 dB\r\nb\r\n");
    const std::string whole = std::string("x\r\n") + kKstVoiceBlockBegin + "\r\nDevice: {x}\r\n" + kKstVoiceBlockEnd + "\r\ny";
    EXPECT_EQ(strip_voice_block(whole), "x\r\ny\r\n");
}

// The backup is the only way back to the former effect, so it may be deleted only after a restore
// has succeeded.
TEST_F(VoiceFxTest, RestoreWhoseWritesFailKeepsTheBackup) {
    { auto first = engine_->setup_mic(kA); ASSERT_TRUE(first) << first.error(); }
    // A count of -1 makes the write fail on each call until the faults are cleared.
    machine([](sim::Machine& m) { m.faults["RegSetValueExW"] = {5, -1}; });
    auto r = restore_mic_fx(kA);
    machine([](sim::Machine& m) { m.faults.clear(); });
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::exists(mic_backup_path(kA)));
    EXPECT_TRUE(restore_mic_fx(kA));
    EXPECT_FALSE(fs::exists(mic_backup_path(kA)));
    EXPECT_EQ(reg(mic_fx_key(kA))[kFxSlot5]["data"], kMsStream);
}

// Out-of-range values are moved to the nearest limit instead of being refused: preset 12 becomes
// 9, pitch 30 becomes 12, mix 1.5 becomes 1 and gain -40 dB becomes -12 dB.
TEST_F(VoiceFxTest, SettingsAreLimitedAndStored) {
    const auto st = engine_->set_settings(true, 12, 30, 1.5f, -40);
    EXPECT_EQ(st.state.preset, 9u);
    EXPECT_EQ(st.state.pitch, 12.0f);
    EXPECT_EQ(st.state.mix, 1.0f);
    EXPECT_EQ(st.state.gain_db, -12.0f);
    auto* h = engine_->handle()->header();
    EXPECT_EQ(voicefx::load_u32(h->voice_enabled), 0u); // no microphone yet
    // The block holds a linear factor, not decibels: 10^(-12/20) is about 0.251.
    EXPECT_NEAR(voicefx::load_f32(h->gain), 0.251f, 1e-3);
    // The store gets the limited values, not the ones passed in.
    EXPECT_EQ(load_voice_state(root() / "voice_fx_v1.json"), st.state);
}

// Two forms are read: an object, where unknown keys are ignored and mic_id may be absent, and an
// array with the values by position. A missing gain_db or a repeated key makes the whole state
// invalid.
TEST(VoiceStateStore, ObjectArrayAndBrokenForms) {
    auto o = parse_voice_state(R"({"enabled":true,"preset":3,"pitch":1,"mix":0.5,"gain_db":2,"extra":1})");
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->mic_id);
    EXPECT_EQ(o->preset, 3u);
    EXPECT_TRUE(parse_voice_state(R"(["{a}","Mic",false,2,0,1,0])"));
    EXPECT_FALSE(parse_voice_state(R"({"enabled":true,"preset":3,"pitch":1,"mix":0.5})"));
    EXPECT_FALSE(parse_voice_state(R"({"enabled":true,"enabled":false,"preset":3,"pitch":1,"mix":0.5,"gain_db":0})"));
}

// The blocks are plain structs filled in by hand, so no shared memory is opened. Between the last
// two checks only the owner changes: an ordinary account's SID is refused, while S-1-5-18, the
// local system account, is accepted.
TEST_F(VoiceFxTest, ExistingBlockOfAStrangerIsRefused) {
    platform::SharedMemoryBlock small;
    small.view_size = 65536;
    EXPECT_FALSE(check_existing_block(small));
    platform::SharedMemoryBlock foreign;
    foreign.view_size = voicefx::kShmSize;
    foreign.already_existed = true;
    foreign.owner_sid = "S-1-5-21-1-2-3-1001";
    EXPECT_FALSE(check_existing_block(foreign));
    foreign.owner_sid = "S-1-5-18";
    EXPECT_TRUE(check_existing_block(foreign));
}

// Creating the engine without elevation still yields an object that can report its status; it is
// not ready, and set-up answers with a message for the user.
TEST_F(VoiceFxTest, WithoutElevationNoBlockAndSetUpRefused) {
    machine([](sim::Machine& m) { m.elevated = false; });
    VoiceFxEngine::Options o;
    o.shm_name = "Global\\ZzVoiceFxTestUser" + std::to_string(::getpid());
    o.store = root() / "voice_fx_v1.json";
    auto user = VoiceFxEngine::create(o);
    EXPECT_FALSE(user->build_voice_fx_status().engine_ready);
    auto st = user->setup_mic(kA);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Für den Stimmverzerrer muss ZizirurIzudur als Administrator laufen.");
    EXPECT_FALSE(user->setup_mic("{12345}"));
}

} // namespace
TEST_F(VoiceFxTest, InstallWithoutAPublishedDigestIsRefusedBeforeAnyDownload) {
    fs::remove(sim::host_path("C:\\Program Files\\EqualizerAPO\\EqualizerAPO.dll"));
    ASSERT_FALSE(equalizer_apo_installed());
    const std::string refused = "Sicherheitsprüfung fehlgeschlagen: Ungültige Equalizer-APO-Installationsdatei.";
    // Besides the digest that the source itself carries, these are one character too short, in
    // upper case, and of the right length but ending in a character that is not hexadecimal.
    for (const std::string& digest : {std::string(equalizer_apo_source().sha256), std::string(63, 'a'),
                                     std::string(64, 'A'), std::string(63, 'a') + "g"}) {
        auto r = install_equalizer_apo({equalizer_apo_source().url, digest});
        ASSERT_FALSE(r) << digest;
        EXPECT_EQ(r.error(), refused) << digest;
    }
    EXPECT_TRUE(equalizer_apo_source().url.starts_with("https://"));
    EXPECT_FALSE(equalizer_apo_installed());
    // A well-formed digest gets as far as the download, which the machine cannot reach.
    auto r = install_equalizer_apo({"https://127.0.0.1:1/EqualizerAPO-x64-1.4.2.exe", std::string(64, 'a')});
    // An error from the download step shows that the digest check before it was passed.
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("nicht heruntergeladen"));
}

} // namespace zz::audio
