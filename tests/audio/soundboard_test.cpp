// The soundboard on the simulated machine: store, status, import, packing into the
// voice plug-in's block, plays, and the thread "soundboard" with its hotkeys.
#include "app/hotkeys.hpp"
#include "audio/soundboard.hpp"
#include "audio/sound_fixtures.hpp"
#include "core/text.hpp"
#include "platform/hotkeys.hpp"
#include "platform/sim/sound_playback_record.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

namespace zz::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zz::testing::write_wav;

// Each test gets its own voice engine, whose shared block the board writes slots and commands
// into, and a store and sound folder under the simulated machine's root. The tests drive the board
// through its public calls, then read the block, the files and the simulated machine to see what
// arrived.
class SoundboardTest : public testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        sim::reset_sound_playback_record();
        VoiceFxEngine::Options v;
        // Process id and test name make the block's name unique, so tests running side by side or
        // one after another do not meet in the same block.
        v.shm_name = "Global\\ZzBoardTest" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
        v.store = root() / "voice_fx_v1.json";
        voice_ = VoiceFxEngine::create(v);
        // shm() dereferences the handle unchecked. A fatal failure here keeps the test body from
        // running, while TearDown still runs, which is why it checks board_ for null.
        ASSERT_TRUE(voice_->handle());
        fs::create_directories(sim::host_path("C:\\Sounds"));
    }
    // Order matters: the board's thread is stopped first, then the board goes, then the engine it
    // uses, and the simulated machine last.
    void TearDown() override {
        if (board_) board_->stop();
        board_.reset();
        voice_.reset();
        SimMachineTest::TearDown();
    }
    fs::path store() const { return root() / "soundboard_v1.json"; }
    fs::path sound_dir() const { return root() / "soundboard"; }
    // Builds a board from whatever the store holds at that moment, so a test writes the store
    // first and calls this again to have it read anew. Without start no thread runs. With start it
    // waits at most 500 × 5 ms = 2.5 s for the decoding and returns even if that is still going
    // on, so tests that depend on it check loading().
    std::shared_ptr<Soundboard> make(bool start = false) {
        Soundboard::Options o;
        o.dir = sound_dir();
        o.store = store();
        o.decode = in_process_batch_decoder();
        board_ = Soundboard::create(voice_, o);
        if (start) {
            board_->start();
            for (int i = 0; i < 500 && board_->loading(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return board_;
    }
    // A mono 48 kHz float WAV under C:\Sounds; its Windows path.
    fs::path sound_file(const std::string& name, std::size_t samples, float value = 0.25f) {
        // The rate is fixed, so the sample count sets the length: 4800 samples are 0.1 s, 480 are
        // 10 ms.
        write_wav(sim::host_path("C:\\Sounds\\" + name), 48000, 1, std::vector<float>(samples, value));
        return text::path_from_utf8("C:\\Sounds\\" + name);
    }
    voicefx::ShmHeader* shm() { return voice_->handle()->header(); }
    // Returns the commands numbered before + 1 up to the current counter, oldest first, and
    // nothing if the counter has not moved. Take the counter before the action under test.
    std::vector<voicefx::BoardCommand> commands_since(std::uint32_t before) {
        std::vector<voicefx::BoardCommand> out;
        // Command n lies at n & 31, so 32 goes to entry 0 and 33 to entry 1. The result is
        // complete only while at most 32 commands were queued since before; later ones overwrite
        // the earliest.
        for (std::uint32_t n = before + 1; n <= shm()->command_counter; ++n)
            out.push_back(shm()->command_ring[n & 31]);
        return out;
    }
    // Keeps only this process's registrations and sorts them, so that expectations do not depend
    // on the order in which they were made.
    std::vector<int> registered_ids() {
        std::vector<int> ids;
        for (const auto& r : state().hotkeys.registered)
            if (r.pid == static_cast<std::uint32_t>(::getpid())) ids.push_back(r.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Shared with the board. A test may put another engine here before make(); shm() then follows
    // the new one.
    std::shared_ptr<VoiceFxEngine> voice_;
    std::shared_ptr<Soundboard> board_;
};

TEST_F(SoundboardTest, NoStoreGivesTheDefaultsAndABrokenStoreIsLeftAlone) {
    auto st = make()->build_soundboard_status();
    EXPECT_TRUE(st.sounds.empty());
    EXPECT_TRUE(st.monitor);
    EXPECT_FLOAT_EQ(st.monitor_volume, 0.6f);
    EXPECT_FLOAT_EQ(st.board_volume, 1.0f);
    EXPECT_FALSE(st.stop_hotkey);
    EXPECT_FLOAT_EQ(st.pool_used_pct, 0.0f);
    EXPECT_EQ(soundboard_status_json(st)["max_sounds"], 64);

    // One missing field refuses the whole store instead of being filled in: below, monitor is
    // expected to be true although the text says false.
    const std::string no_monitor_volume =
        R"({"sounds":[{"id":"s1","name":"A","file":"s1.wav","volume":1.0}],"monitor":false,"board_volume":1.0})";
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // make() reads it.
    std::ofstream(store()) << no_monitor_volume;
    auto b = make();
    EXPECT_TRUE(b->board().sounds.empty());
    EXPECT_TRUE(b->board().monitor);
    EXPECT_EQ(files::read_file(store()).value(), no_monitor_volume);
}

TEST_F(SoundboardTest, StoresThatReachOutsideTheSoundFolderOrBreakTheLimitsAreRefused) {
    std::ofstream(root() / "victim.wav") << "keep";
    // The file name goes into the JSON unescaped, so a backslash needs four in the C++ literal:
    // two reach the JSON and one remains after parsing.
    const auto entry = [](const std::string& id, const std::string& file) {
        return R"({"id":")" + id + R"(","name":"x","file":")" + file + R"(","volume":1.0})";
    };
    std::string many;
    // 65 entries, valid on their own, are one more than the limit of 64.
    for (int i = 0; i < 65; ++i)
        many += (i ? "," : "") + entry("s" + std::to_string(i), "s" + std::to_string(i) + ".wav");
    // In order: parent folder with either slash, absolute path, an extension that is no sound
    // format, a file name that does not match the id, one id used twice, and too many entries.
    const std::vector<std::string> sounds_lists = {
        entry("s1", "..\\\\victim.wav"), entry("s1", "../victim.wav"), entry("s1", "C:\\\\victim.wav"),
        entry("s1", "s1.exe"),           entry("s1", "s2.wav"),        entry("s1", "s1.wav") + "," + entry("s1", "s1.mp3"),
        many,
    };
    for (const auto& list : sounds_lists) {
        SCOPED_TRACE(list.substr(0, 80));
        std::ofstream(store(), std::ios::trunc)
            << R"({"sounds":[)" + list + R"(],"monitor":true,"monitor_volume":0.6,"board_volume":1.0})";
        auto b = make();
        EXPECT_TRUE(b->board().sounds.empty());
        // Had the entry been accepted, this removal could reach the file it names; the victim has
        // to survive it.
        b->remove_sound("s1");
        EXPECT_TRUE(fs::exists(root() / "victim.wav"));
    }
    // The six values in table order are a store too.
    std::ofstream(store(), std::ios::trunc) << "[[" + entry("s7", "s7.flac") + "],false,0.5,1.5,null,null]";
    auto b = make();
    // No s7.flac exists on disk, so an entry is loaded whether or not its file is there.
    ASSERT_EQ(b->board().sounds.size(), 1u);
    // The default is true, so false shows that the value came from the array.
    EXPECT_FALSE(b->board().monitor);
}

TEST_F(SoundboardTest, OptionsAndSoundUpdatesAreClampedAndStored) {
    auto b = make();
    auto st = b->set_options(true, 1.7f, -3.0f);
    EXPECT_FLOAT_EQ(st.monitor_volume, 1.0f);
    EXPECT_FLOAT_EQ(st.board_volume, 0.0f);
    EXPECT_FLOAT_EQ(voicefx::load_f32(shm()->board_volume), 0.0f);
    // Values that are not finite fall back to the defaults, 0.6 and 1.0, and are not clamped to an
    // end of the range.
    st = b->set_options(false, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(st.monitor_volume, 0.6f);
    EXPECT_FLOAT_EQ(st.board_volume, 1.0f);
    EXPECT_FALSE(parse_board_state(files::read_file(store()).value()).value().monitor);

    ASSERT_EQ(b->import_files({sound_file("x.wav", 4800)}).added, 1u);
    const std::string id = b->board().sounds[0].id;
    // A name of blanks only is ignored and the old one stays, but the volume in the same call
    // still counts, cut from 5.0 to 2.0.
    b->update_sound(id, std::string("   "), 5.0f);
    EXPECT_EQ(b->board().sounds[0].name, "x");
    EXPECT_FLOAT_EQ(b->board().sounds[0].volume, 2.0f);
    // Trimming comes before the cut to 40 characters. The other way round, the two leading blanks
    // would use up places and only 38 letters would be left.
    b->update_sound(id, std::string("  ") + std::string(50, 'n') + " ", std::nullopt);
    EXPECT_EQ(b->board().sounds[0].name, std::string(40, 'n'));
    // With the store gone, its return proves that the next call wrote it.
    fs::remove(store());
    b->update_sound("nobody", std::nullopt, std::nullopt);
    EXPECT_TRUE(fs::exists(store())); // rewritten also without a match
}

TEST_F(SoundboardTest, AFailedStoreWriteIsReportedInTheReply) {
    auto b = make();
    // A directory that is not empty stands at the store's path, so no file can take its place and
    // the save fails.
    fs::create_directories(store() / "in-the-way");
    auto st = b->set_options(true, 0.5f, 1.0f);
    ASSERT_TRUE(st.save_error);
    EXPECT_THAT(*st.save_error, HasSubstr("nicht gespeichert"));
    fs::remove_all(store());
    EXPECT_FALSE(b->set_options(true, 0.5f, 1.0f).save_error);
}

TEST_F(SoundboardTest, ImportAddsCopiesAndNamesSounds) {
    // Two seconds of 44.1 kHz stereo, unlike the 48 kHz mono of the other files, so the import has
    // to convert: 2 × 48,000 gives the 96,000 samples expected below.
    ASSERT_EQ(zz::testing::run_shell("sox -n -r 44100 -c 2 -b 16 '" +
                                     sim::host_path("C:\\Sounds\\Air_Horn.WAV").string() + "' synth 2 sine 300 vol 0.4"),
              0);
    std::ofstream(sim::host_path("C:\\Sounds\\notes.txt")) << "hi";
    auto b = make();
    // The unsupported file costs only itself: it yields a note and the sound beside it is still
    // added.
    auto r = b->import_files({text::path_from_utf8("C:\\Sounds\\Air_Horn.WAV"), text::path_from_utf8("C:\\Sounds\\notes.txt")});
    EXPECT_EQ(r.added, 1u);
    EXPECT_THAT(r.notes, ElementsAre("notes.txt: Format nicht unterstützt"));
    ASSERT_EQ(r.status.sounds.size(), 1u);
    const auto e = b->board().sounds[0];
    // The name is the file name without its extension, with the underscore turned into a blank.
    // The stored copy is named after the id and gets the extension in lower case.
    EXPECT_EQ(e.name, "Air Horn");
    EXPECT_EQ(e.file, e.id + ".wav");
    EXPECT_THAT(e.id, ::testing::MatchesRegex("s[0-9]+"));
    EXPECT_TRUE(fs::exists(sound_dir() / e.file));
    EXPECT_EQ(b->decoded(e.id)->size(), 96000u);
    EXPECT_TRUE(r.status.sounds[0].available);
    EXPECT_FLOAT_EQ(r.status.sounds[0].duration_s, 2.0f);
    // Packed at the end of the import.
    EXPECT_EQ(shm()->slot_table[0].length, 96000u);
    EXPECT_NE(shm()->slot_table[0].generation, 0u);
    EXPECT_EQ(parse_board_state(files::read_file(store()).value()).value().sounds, b->board().sounds);
}

TEST_F(SoundboardTest, AnIdWhoseFileIsThereAlreadyIsNotReused) {
    auto b = make();
    fs::create_directories(sound_dir());
    // The next id takes the counter after this one: its file is put there for every
    // millisecond of the next seconds, as if the clock had gone back.
    const std::string probe = make_sound_id();
    const auto digits = probe.substr(1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // An id is "s", the milliseconds, then a counter. With 1700000000000 and counter 7, the digits
    // after the 13th are "7", so the next id will end in 8.
    const auto counter_pos = std::to_string(ms).size();
    const auto next = std::stoull(digits.substr(counter_pos)) + 1;
    // The window runs from 50 ms before the clock reading to just under 3 s after it; the import
    // has to make its id within that time to meet a planted file.
    for (long long k = -50; k < 3000; ++k)
        std::ofstream(sound_dir() / ("s" + std::to_string(ms + k) + std::to_string(next) + ".wav")) << "earlier";
    auto r = b->import_files({sound_file("new.wav", 480)});
    ASSERT_EQ(r.added, 1u);
    const auto e = b->board().sounds[0];
    // The first candidate is taken, so the import moves on by one more counter value.
    EXPECT_TRUE(e.id.ends_with(std::to_string(next + 1))) << e.id;
    for (const auto& f : fs::directory_iterator(sound_dir()))
        if (f.path().filename() != e.file) {
            ASSERT_EQ(files::read_file(f.path()).value(), "earlier");
        }
}

TEST_F(SoundboardTest, ImportStopsAtSixtyFourSoundsAndChecksSizeBeforeDecoding) {
    auto b = make();
    std::vector<fs::path> first;
    for (int i = 0; i < 62; ++i)
        first.push_back(sound_file("f" + std::to_string(i) + ".wav", 480));
    ASSERT_EQ(b->import_files(first).added, 62u);
    std::vector<fs::path> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(sound_file("g" + std::to_string(i) + ".wav", 480));
    // 62 sounds leave room for two. The third file gets the note and ends the import, so g3 and g4
    // are not mentioned.
    auto r = b->import_files(five);
    EXPECT_EQ(r.added, 2u);
    EXPECT_THAT(r.notes, ElementsAre("g2.wav: höchstens 64 Sounds möglich"));

    // A second board on the same store starts with the same 64 sounds. The loop walks the first
    // board's list, which these removals do not change.
    auto small = make();
    for (auto& s : b->board().sounds)
        small->remove_sound(s.id);
    // Exactly 60 MiB passes the size check (and decodes: silence after a tone); a byte
    // more is refused before any decoding.
    for (const auto& [name, size] : {std::pair{"edge.wav", kMaxFileBytes}, {"over.wav", kMaxFileBytes + 1}}) {
        sound_file(name, 4800);
        fs::resize_file(sim::host_path(std::string("C:\\Sounds\\") + name), size);
    }
    r = small->import_files({text::path_from_utf8("C:\\Sounds\\edge.wav"), text::path_from_utf8("C:\\Sounds\\over.wav")});
    EXPECT_EQ(r.added, 1u);
    EXPECT_THAT(r.notes, ElementsAre("over.wav: Datei zu groß oder nicht lesbar"));
}

TEST_F(SoundboardTest, ImportNotesCutsAndRefusesWhatOverflowsThePool) {
    auto b = make();
    write_wav(sim::host_path("C:\\Sounds\\long.wav"), 48000, 1, std::vector<float>(48000 * 31, 0.1f));
    std::vector<fs::path> files = {text::path_from_utf8("C:\\Sounds\\long.wav")};
    // The same path twelve times over: repeated files are not merged, and each one added gets its
    // own copy in the folder.
    for (int i = 0; i < 11; ++i)
        files.push_back(files[0]);
    auto r = b->import_files(files);
    // Eleven cut sounds of 1,440,000 samples fit the pool of 16,777,216; the twelfth does not.
    EXPECT_EQ(r.added, 11u);
    // Eleven notes about the cut and one about the lack of space; the refused file gets no note
    // about its cut.
    ASSERT_EQ(r.notes.size(), 12u);
    EXPECT_EQ(r.notes[0], "long.wav: nach 30 Sekunden abgeschnitten");
    EXPECT_EQ(r.notes[11], "long.wav: Kein Platz mehr, entferne zuerst andere Sounds");
    EXPECT_LE(r.status.pool_used_pct, 100.0f);
    // The refused file leaves no copy behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(sound_dir()), fs::directory_iterator()), 11);
}

TEST_F(SoundboardTest, PackingTwelveFullSoundsAndAShortOneAtStartUp) {
    // Sounds stored earlier are decoded at start-up without the import's pool check.
    fs::create_directories(sound_dir());
    BoardState s;
    // Twelve sounds of 30 s and one of 900,000 samples. Eleven long ones end at 15,840,000; the
    // twelfth would reach 17,280,000 and is left out, while the short one ends at 16,740,000 and
    // still fits. Packing skips what is too large and carries on.
    for (int i = 0; i < 13; ++i) {
        const std::string id = "s" + std::to_string(100 + i);
        write_wav(sound_dir() / (id + ".wav"), 48000, 1, std::vector<float>(i < 12 ? 1440000 : 900000, 0.1f), true);
        s.sounds.push_back({id, id, id + ".wav", 1.0f, std::nullopt});
    }
    std::ofstream(store()) << json::dump_pretty(board_state_json(s));
    auto b = make(true);
    ASSERT_FALSE(b->loading());
    const auto* slots = shm()->slot_table;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(slots[i].offset, static_cast<std::uint32_t>(i) * 1440000u) << i;
        EXPECT_NE(slots[i].generation, 0u);
    }
    // Generation 0 marks a slot that holds no sound.
    EXPECT_EQ(slots[11].generation, 0u);
    EXPECT_EQ(slots[12].offset, 15840000u);
    EXPECT_EQ(slots[12].length, 900000u);
    // All thirteen decoded sounds come to 18,180,000 samples, 108 % of the pool, and the packed
    // ones to 99.8 %; the status shows exactly 100.
    EXPECT_EQ(b->build_soundboard_status().pool_used_pct, 100.0f);

    // A second upload gives every refilled slot a new generation.
    std::vector<std::uint32_t> before;
    for (int i = 0; i < 13; ++i)
        before.push_back(slots[i].generation);
    b->remove_sound("s999"); // no such sound: still packs again
    b->wait_background();
    // The twelfth slot had generation 0 and is not refilled, so it is left out of the comparison.
    for (int i = 0; i < 13; ++i)
        if (before[i]) {
            EXPECT_NE(slots[i].generation, before[i]) << i;
        }
}

TEST_F(SoundboardTest, APlayQueuesTheSlotAndPlaysTheMonitorImage) {
    auto b = make();
    write_wav(sim::host_path("C:\\Sounds\\half.wav"), 48000, 1, std::vector<float>(48000, 0.5f));
    ASSERT_EQ(b->import_files({text::path_from_utf8("C:\\Sounds\\half.wav")}).added, 1u);
    const std::string id = b->board().sounds[0].id;
    b->update_sound(id, std::nullopt, 2.0f);
    const auto before = shm()->command_counter;
    ASSERT_TRUE(b->play_sound(id, true));
    const auto cmds = commands_since(before);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].kind, voicefx::kBoardCmdPlay);
    EXPECT_EQ(cmds[0].slot, 0u);
    // The command carries the sound's own volume; the monitor volume affects only the local
    // playback.
    EXPECT_FLOAT_EQ(cmds[0].volume, 2.0f);
    const auto rec = sim::sound_playback_record();
    // A 44-byte WAV header and 48,000 samples of two bytes each.
    ASSERT_EQ(rec.last_image.size(), 96044u);
    const auto sample = static_cast<std::int16_t>(rec.last_image[44] | rec.last_image[45] << 8);
    // 0.5 × sound volume 2.0 × monitor volume 0.6 = 0.6, which is 19660 as a 16-bit sample.
    EXPECT_EQ(sample, 19660);
    EXPECT_EQ(std::string(rec.last_image.begin(), rec.last_image.begin() + 4), "RIFF");

    EXPECT_EQ(b->play_sound("nobody").error(), "Sound nicht gefunden.");
    machine([](sim::Machine& m) { m.faults["PlaySoundW"] = {5, 1}; });
    EXPECT_EQ(b->play_sound(id).error(), "Der Sound konnte auf dem Standard-Ausgabegerät nicht abgespielt werden.");
    EXPECT_EQ(shm()->command_ring[shm()->command_counter & 31].kind, voicefx::kBoardCmdPlay); // queued anyway
}

TEST_F(SoundboardTest, AnUnpackedPoolIsPackedInTheBackgroundAndThePlayKeepsItsOrder) {
    // The board's sounds are decoded but were never packed into this block.
    fs::create_directories(sound_dir());
    write_wav(sound_dir() / "s5.wav", 48000, 1, std::vector<float>(4800, 0.2f));
    BoardState s;
    s.sounds.push_back({"s5", "five", "s5.wav", 0.5f, std::nullopt});
    std::ofstream(store()) << json::dump_pretty(board_state_json(s));
    VoiceFxEngine::Options v;
    v.shm_name = "Global\\ZzBoardLate" + std::to_string(::getpid());
    v.store = root() / "voice2.json";
    // The fault has to be set before the engine is created, so that it starts without a block.
    // Until the background packing has made one, shm() must not be called.
    machine([](sim::Machine& m) { m.faults["CreateFileMappingW"] = {5, 1}; });
    voice_ = VoiceFxEngine::create(v); // no block yet: the start-up packs nothing
    ASSERT_FALSE(voice_->handle());
    auto b = make(true);
    // The status never creates the block.
    EXPECT_FALSE(b->build_soundboard_status().engine_ready);
    EXPECT_FALSE(voice_->handle());
    // The play succeeds although nothing is packed yet. It and the stop after it have to reach the
    // ring behind the packing's own stop, which would otherwise end the play.
    ASSERT_TRUE(b->play_sound("s5", true));
    b->stop_all_sounds(true);
    b->wait_background();
    ASSERT_TRUE(voice_->handle());
    const auto cmds = commands_since(0);
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].kind, voicefx::kBoardCmdStopAll); // the packing's own
    EXPECT_EQ(cmds[1].kind, voicefx::kBoardCmdPlay);
    EXPECT_EQ(cmds[2].kind, voicefx::kBoardCmdStopAll);
    EXPECT_EQ(shm()->slot_table[0].length, 4800u);
}

// ---- hotkeys ---------------------------------------------------------------------

Hotkey hk(std::uint32_t mods, std::uint32_t vk, std::string label) { return {mods, vk, std::move(label)}; }

TEST_F(SoundboardTest, HotkeyChecksRefuseBadShellAndTakenCombinations) {
    auto b = make();
    ASSERT_EQ(b->import_files({sound_file("a.wav", 480), sound_file("b.wav", 480)}).added, 2u);
    const auto a = b->board().sounds[0].id, bb = b->board().sounds[1].id;
    // In order: no key, key 255, a modifier value above the four flags Alt 1, Ctrl 2, Shift 4 and
    // Win 8, an empty label, a blank one, and one of 41 characters.
    for (const auto& bad : {hk(0, 0, "X"), hk(0, 255, "X"), hk(16, 0x41, "X"), hk(2, 0x41, ""), hk(2, 0x41, "  \t"),
                            hk(2, 0x41, std::string(41, 'L'))})
        EXPECT_EQ(b->set_hotkey(a, bad).error(), "Ungültige Tastenkombination.");
    EXPECT_EQ(b->set_hotkey(a, hk(3, 0x54, "Strg+Alt+T")).error(), "Strg+Alt+T nutzt ZizirurIzudur schon selbst.");
    // Every shortcut of the shell's own hotkey thread is refused.
    for (const auto& shell_key : shell::kHotkeys)
        EXPECT_EQ(b->set_hotkey(a, hk(3, shell_key.virtual_key, "K")).error(), "K nutzt ZizirurIzudur schon selbst.");
    // Shift makes this 7 instead of 3, so it no longer matches the refused Ctrl+Alt+T: modifiers
    // and key are compared together.
    EXPECT_TRUE(b->set_hotkey(a, hk(7, 0x54, "Strg+Umschalt+Alt+T")));
    EXPECT_TRUE(b->set_hotkey(a, hk(7, 0x54, "Strg+Umschalt+Alt+T"))); // its own combination again
    ASSERT_TRUE(b->set_hotkey("voice", hk(2, 0x56, "Strg+V")));
    EXPECT_EQ(b->set_hotkey("stop", hk(2, 0x56, "Strg+V")).error(), "Strg+V ist schon vergeben.");
    // The label differs but the combination is the one sound a holds, and the label plays no part
    // in the comparison.
    EXPECT_EQ(b->set_hotkey(bb, hk(7, 0x54, "T")).error(), "T ist schon vergeben.");
    ASSERT_TRUE(b->set_hotkey("stop", hk(2, 0x53, "Strg+S")));
    EXPECT_TRUE(b->set_hotkey("stop", hk(2, 0x53, "Strg+S")));
    EXPECT_EQ(b->set_hotkey("S123", std::nullopt).error(), "Sound nicht gefunden.");
    const auto stored = parse_board_state(files::read_file(store()).value()).value();
    EXPECT_EQ(stored.stop_hotkey, hk(2, 0x53, "Strg+S"));
    EXPECT_EQ(stored.sounds[0].hotkey, hk(7, 0x54, "Strg+Umschalt+Alt+T"));
}

TEST_F(SoundboardTest, TheThreadRegistersByPositionAndReportsTakenCombinations) {
    auto b = make(true);
    ASSERT_EQ(b->import_files({sound_file("a.wav", 480), sound_file("b.wav", 480), sound_file("c.wav", 480)}).added, 3u);
    const auto s = b->board().sounds;
    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(b->set_hotkey(s[i].id, hk(6, 0x31 + static_cast<std::uint32_t>(i), "K" + std::to_string(i))));
    // Read without waiting: set_hotkey returns only once the thread has registered the new set.
    // Ids are 1000 plus the sound's position.
    EXPECT_THAT(registered_ids(), ElementsAre(1000, 1001, 1002));
    b->remove_sound(s[0].id);
    b->wait_background();
    // The removal's wake is answered before long; the ids follow the positions.
    for (int i = 0; i < 200 && registered_ids().size() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_THAT(registered_ids(), ElementsAre(1000, 1001));

    // Another program holds Shift+F1. The call still succeeds, and the label turns up in
    // failed_hotkeys instead of as an error.
    machine([](sim::Machine& m) { m.hotkeys.held_by_others.push_back({4, 0x70}); });
    auto st = b->set_hotkey("stop", hk(4, 0x70, "Umschalt+F1"));
    ASSERT_TRUE(st) << st.error();
    EXPECT_THAT(st->failed_hotkeys, ElementsAre("Umschalt+F1"));

    // A press plays the sound at that position.
    const auto before = shm()->command_counter;
    // Ctrl+Shift+2 was given to sound "b" when it stood at position 1; the combination stays with
    // the sound when it moves up.
    machine([](sim::Machine& m) { m.hotkeys.pressed.push_back({6, 0x32}); });
    for (int i = 0; i < 200 && shm()->command_counter == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto cmds = commands_since(before);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back().kind, voicefx::kBoardCmdPlay);
    EXPECT_EQ(cmds.back().slot, 0u); // "b" moved to position 0

    // Once stop() returns, none of this process's hotkeys is left registered.
    b->stop();
    EXPECT_TRUE(registered_ids().empty());
}

TEST_F(SoundboardTest, TheVoiceHotkeyWithoutAMicrophoneStillSavesAndPushes) {
    auto b = make(true);
    ASSERT_TRUE(b->set_hotkey("voice", hk(4, 0x71, "Umschalt+F2")));
    // Removing the file and setting the flag in the block to 1 makes both effects visible: the
    // press has to bring the file back and overwrite the flag with 0. Had the flag been 0 already,
    // the push could not be seen.
    fs::remove(root() / "voice_fx_v1.json");
    voicefx::store_u32(shm()->voice_enabled, 1);
    machine([](sim::Machine& m) { m.hotkeys.pressed.push_back({4, 0x71}); });
    for (int i = 0; i < 200 && !fs::exists(root() / "voice_fx_v1.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(fs::exists(root() / "voice_fx_v1.json"));
    EXPECT_EQ(shm()->voice_enabled, 0u);
    // Without a microphone the press does not switch the voice on.
    EXPECT_FALSE(voice_->state().enabled);
}

} // namespace
} // namespace zz::audio
