// Colour profiles: the rules that bring them into range, their strict reader, and
// the store with a damaged file kept aside.
#include "platform/whole_file.hpp"
#include "display/color_profiles.hpp"
#include "display/color_studio.hpp"
#include "display_sim.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::display;

namespace {

// Adds to the simulated display machine a way to find the copies that a damaged store leaves
// beside the real file.
class ColorStore : public zz::testing::DisplaySim {
  protected:
    static std::vector<std::filesystem::path> damaged_copies() {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(color_profiles_path().parent_path()))
            if (e.path().filename().string().starts_with("color_profiles_v2.json.damaged-")) out.push_back(e.path());
        return out;
    }
};

// A complete, valid profile. Tests change or remove a single key, so that key alone explains the
// result.
Json profile_json() {
    ColorProfile p;
    p.id = "p1";
    p.name = "Valorant";
    p.accent_hex = "#FF0000";
    return Json(p);
}

TEST(ColorProfiles, SanitisingBringsEveryFieldIntoRange) {
    ColorProfile p;
    p.name = "   ";
    p.game_exe = "  cs2.exe  ";
    p.digital_vibrance = -5;
    p.saturation = 450;
    p.temperature = -80;
    p.hardware_gamma = 0.2f;
    p.red_gain = 9.0f;
    p.target_monitor = " \\\\.\\DISPLAY2 ";
    // The result is a new value and p keeps its raw fields, which is why it can be altered and
    // used again below.
    auto s = sanitize_color_profile(p);
    EXPECT_EQ(s.name, "Custom Profile");
    EXPECT_EQ(s.game_exe, "cs2.exe");
    EXPECT_EQ(s.digital_vibrance, 0);
    EXPECT_EQ(s.saturation, 300);
    EXPECT_EQ(s.temperature, -50);
    EXPECT_EQ(s.hardware_gamma, 0.5f);
    EXPECT_EQ(s.red_gain, 1.5f);
    // Unlike the name of the game, the monitor name is not trimmed; only an empty one is replaced
    // by "PRIMARY".
    EXPECT_EQ(s.target_monitor, " \\\\.\\DISPLAY2 ");
    EXPECT_EQ(s.accent_hex, "#10F283");
    p.game_exe = "   ";
    p.target_monitor = "";
    s = sanitize_color_profile(p);
    // A name of nothing but blanks becomes no name at all, not an empty string.
    EXPECT_FALSE(s.game_exe);
    EXPECT_EQ(s.target_monitor, "PRIMARY");
}

TEST(ColorProfiles, TheReaderIsStrictAboutIntegersAndKeys) {
    auto j = profile_json();
    // A whole number is fine for a float field, whereas 100.5 for the integer saturation is
    // refused and not rounded.
    j["hardware_gamma"] = 1;
    ASSERT_TRUE(read_color_profile(j));
    j["saturation"] = 100.5;
    EXPECT_FALSE(read_color_profile(j));
    j = profile_json();
    // game_exe is optional, so its key may be missing; target_monitor has to be there.
    j.erase("game_exe");
    EXPECT_TRUE(read_color_profile(j));
    j.erase("target_monitor");
    EXPECT_EQ(read_color_profile(j).error(), "missing field `target_monitor`");
    EXPECT_NE(read_color_profile(Json("x")).error().find("struct ColorProfile"), std::string::npos);
    // The positional form, as the store may hold it.
    Json array = Json::array();
    const auto object = profile_json();
    // Relies on the object giving its keys in the order the reader expects them by position. A
    // Json type that sorted its keys would put the values in the wrong fields.
    for (const auto& [k, v] : object.items())
        array.push_back(v);
    EXPECT_EQ(read_color_profile(array)->name, "Valorant");
}

TEST_F(ColorStore, AStoreWithoutResetOnExitResetsAndSavesPretty) {
    // reset_on_exit is left out on purpose: it is the one setting here that may be missing, and it
    // then counts as true.
    Json store{{"auto_switch_enabled", false}, {"profiles", Json::array({profile_json()})}};
    ASSERT_TRUE(files::write_file_atomic(color_profiles_path(), store.dump()));
    auto loaded = load_color_profiles();
    EXPECT_FALSE(loaded.damaged);
    EXPECT_TRUE(loaded.store.reset_on_exit);
    EXPECT_FALSE(loaded.store.auto_switch_enabled);
    ASSERT_EQ(loaded.store.profiles.size(), 1u);
    ASSERT_TRUE(save_color_profiles(loaded.store.profiles, false, true, false));
    const auto text = *files::read_file(color_profiles_path());
    // Pins the two-space indent and the key order, with the profiles first and the id first within
    // each.
    EXPECT_TRUE(text.starts_with("{\n  \"profiles\": [\n    {\n      \"id\": \"p1\",")) << text;
    // A whole float is written with its decimal part, as 1.0 and not as 1.
    EXPECT_NE(text.find("\"hardware_gamma\": 1.0,"), std::string::npos) << text;
}

TEST_F(ColorStore, ADamagedStoreIsKeptAsideByteForByteAndOutlivesTheNextSave) {
    // Two kinds of damage: a profile without target_monitor, and a store without
    // auto_switch_enabled. Both are valid JSON, so it is the strict reader that refuses them.
    for (const auto& broken : {[] {
                                   auto p = profile_json();
                                   p.erase("target_monitor");
                                   return Json{{"profiles", Json::array({p})}, {"auto_switch_enabled", true}}.dump();
                               }(),
                               Json{{"profiles", Json::array({profile_json()})}}.dump()}) {
        // Clears the copy of the round before, so that the count of one below speaks for this
        // round alone.
        for (const auto& old : damaged_copies())
            std::filesystem::remove(old);
        ASSERT_TRUE(files::write_file_atomic(color_profiles_path(), broken));
        ColorProfileEngine engine(nullptr);
        EXPECT_TRUE(engine.status().profiles.empty());
        EXPECT_EQ(*files::read_file(color_profiles_path()), broken); // nothing written at start-up

        ColorProfile p;
        p.id = "new";
        // The first save is the moment of danger, as it replaces the file that could not be read.
        // Its bytes must have been set aside by then.
        engine.save_profile(p, false);
        engine.set_auto_switch(false); // a second save keeps the copy as it is
        const auto copies = damaged_copies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(*files::read_file(copies[0]), broken);
        const auto now = load_color_profiles();
        ASSERT_EQ(now.store.profiles.size(), 1u);
        // The new store starts from the empty list: nothing of the damaged one is carried over.
        EXPECT_EQ(now.store.profiles[0].id, "new");
    }
}

} // namespace
