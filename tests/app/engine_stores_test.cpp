// What the engines built at start-up read from their stores: the same strict rules
// for the five store files, and the fix-ups each engine makes after reading.
#include "audio/sound_studio.hpp"
#include "audio/soundboard.hpp"
#include "audio/voice_fx.hpp"
#include "display/color_profiles.hpp"
#include "display/crosshair_config.hpp"
#include "games/game_watcher.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace zz;

namespace {

// These three bytes are the UTF-8 byte-order mark, EF BB BF.
const std::string kBom = "\xEF\xBB\xBF";

class EngineStores : public zz::testing::SimMachineTest {
  protected:
    // The parent directories come first, so a store can be written before its folder exists. A
    // failed ASSERT returns only from this helper, and the calling test then carries on.
    void put(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(files::write_file_atomic(file, text));
    }
};

// A good store is read; the same text after a byte-order mark is invalid as a whole.
TEST_F(EngineStores, AByteOrderMarkMakesEveryStoreInvalid) {
    // Each state below differs from its defaults in one value. Reading that value back tells a
    // text that was really read from one that fell back to the defaults.
    audio::VoiceState voice;
    voice.preset = 4;
    audio::BoardState board;
    board.monitor_volume = 0.25f;
    display::PersistedCrosshairStore crosshair;
    crosshair.auto_show_in_game = false;
    const auto sound_file = root() / "sound_studio_v1.json";
    audio::PersistedSoundState sound;
    sound.eq_enabled = false;
    display::PersistedColorStore colours;
    colours.auto_switch_enabled = false;

    struct Case {
        const char* store;
        std::string text;
        std::function<bool(const std::string&)> read_as_stored; // false: the defaults
    };
    // The three parse functions take the text itself and return an empty result when it is
    // invalid. The two load functions read a file and answer with defaults instead, so their cases
    // write the text first and capture the fixture by reference.
    const std::vector<Case> cases = {
        {"voice_fx_v1.json", json::dump_pretty(audio::voice_state_json(voice)),
         [](const std::string& t) {
             const auto r = audio::parse_voice_state(t);
             return r && r->preset == 4;
         }},
        {"soundboard_v1.json", json::dump_pretty(audio::board_state_json(board)),
         [](const std::string& t) {
             const auto r = audio::parse_board_state(t);
             // 0.25 is a power of two, so it survives the trip through JSON exactly and can be
             // compared with ==.
             return r && r->monitor_volume == 0.25f;
         }},
        {"crosshair_studio.json", json::dump_pretty(Json(crosshair)),
         [](const std::string& t) {
             const auto r = display::parse_crosshair_store(t);
             return r && !r->auto_show_in_game;
         }},
        {"sound_studio_v1.json", json::dump_pretty(Json(sound)),
         [&](const std::string& t) {
             put(sound_file, t);
             return !audio::load_sound_studio_state(sound_file).eq_enabled;
         }},
        {"color_profiles_v2.json", json::dump_pretty(Json(colours)),
         [&](const std::string& t) {
             put(display::color_profiles_path(), t);
             const auto loaded = display::load_color_profiles();
             return !loaded.damaged && !loaded.store.auto_switch_enabled;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        EXPECT_TRUE(c.read_as_stored(c.text));
        EXPECT_TRUE(c.read_as_stored("\n  " + c.text)) << "leading white space is skipped";
        EXPECT_FALSE(c.read_as_stored(kBom + c.text));
    }
    // The sound case wrote the text with the byte-order mark last, so that is what the file still
    // holds. Here the whole state must equal the defaults, not just eq_enabled.
    EXPECT_EQ(audio::load_sound_studio_state(sound_file), audio::PersistedSoundState{});
}

TEST_F(EngineStores, TheSoundStudioAddsTheMissingBuiltInsAfterTheStoredProfiles) {
    const auto builtins = audio::default_eq_profiles();
    ASSERT_EQ(builtins.size(), 4u);
    // Only the name differs from builtins[1], yet the loaded list has four entries and not five.
    // The stored profile therefore still counts as that built-in, and a match cannot rest on the
    // name. Stored [mine] becomes [mine, 0, 2, 3].
    auto mine = builtins[1];
    mine.name = "Meine Schritte";
    audio::PersistedSoundState stored;
    stored.profiles = {mine};
    const auto file = root() / "sound_studio_v1.json";
    put(file, json::dump_pretty(Json(stored)));
    auto loaded = audio::load_sound_studio_state(file);
    ASSERT_EQ(loaded.profiles.size(), 4u);
    EXPECT_EQ(loaded.profiles[0], mine) << "the stored one wins and keeps its place";
    EXPECT_EQ(loaded.profiles[1], builtins[0]);
    EXPECT_EQ(loaded.profiles[2], builtins[2]);
    EXPECT_EQ(loaded.profiles[3], builtins[3]);

    // With no stored profile nothing is held back, so all four built-ins appear in their own
    // order.
    stored.profiles.clear();
    put(file, json::dump_pretty(Json(stored)));
    EXPECT_EQ(audio::load_sound_studio_state(file).profiles, builtins);
}

TEST_F(EngineStores, OptionalKeysFallBackOneByOneRequiredOnesTakeTheWholeStore) {
    // The crosshair's keys are all optional.
    const auto empty = display::parse_crosshair_store("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, display::PersistedCrosshairStore{});
    EXPECT_EQ(empty->config, display::default_crosshair_config());

    // The colour store without reset_on_exit keeps its profiles; without
    // auto_switch_enabled it is invalid.
    display::ColorProfile p;
    p.id = "p1";
    p.name = "Eins";
    display::PersistedColorStore colours;
    colours.profiles = {p};
    // The value is false before the key is erased. The true read back below can then come only
    // from the default for a missing key.
    colours.reset_on_exit = false;
    auto stored = Json(colours);
    stored.erase("reset_on_exit");
    put(display::color_profiles_path(), json::dump_pretty(stored));
    auto loaded = display::load_color_profiles();
    EXPECT_FALSE(loaded.damaged);
    ASSERT_EQ(loaded.store.profiles.size(), 1u);
    EXPECT_TRUE(loaded.store.reset_on_exit);
    // This erases from the same JSON, so both keys are missing now. The required one decides: the
    // store counts as damaged and even the valid profile p1 is dropped.
    stored.erase("auto_switch_enabled");
    put(display::color_profiles_path(), json::dump_pretty(stored));
    loaded = display::load_color_profiles();
    EXPECT_TRUE(loaded.damaged);
    EXPECT_TRUE(loaded.store.profiles.empty());
    EXPECT_TRUE(loaded.store.auto_switch_enabled);
    EXPECT_TRUE(loaded.store.reset_on_exit);

    // The voice store with a null microphone name keeps its other values.
    auto voice = audio::parse_voice_state(
        R"({"mic_id":"{0.0.1.00000000}.{m}","mic_name":null,"enabled":true,"preset":3,"pitch":2.5,"mix":0.5,"gain_db":-3})");
    ASSERT_TRUE(voice);
    // A JSON null turns into an empty optional here and does not make the text invalid.
    EXPECT_EQ(voice->mic_name, std::nullopt);
    EXPECT_EQ(voice->preset, 3u);
    EXPECT_TRUE(voice->enabled);
}

// Only the first setting differs between the two engines, so it alone selects the waiting or the
// paused note. The note is already right after construction, before any other call.
TEST(WatcherAtStartUp, TheNoteFollowsTheTriggerOfTheSettings) {
    EXPECT_EQ(games::GameWatcherEngine({true, false, 6}).status_note(), games::kNoteWaiting);
    EXPECT_EQ(games::GameWatcherEngine({false, false, 6}).status_note(), games::kNotePaused);
    // The literal pins the wording itself; the two checks above would still pass if the constant
    // changed.
    EXPECT_EQ(games::kNotePaused, "Auto-Game-Trigger pausiert (manuell per 1-Klick steuerbar).");
}

} // namespace
