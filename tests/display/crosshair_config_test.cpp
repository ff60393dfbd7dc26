/*
 * Checks the crosshair settings from single values up to the file on disk. The first tests feed
 * raw values to the sanitiser and the name cleaner, the next ones cover reading a config from JSON
 * and the exact text of the store, and the last ones run CrosshairStore on a file in the simulated
 * machine's folder. The sanitiser repairs bad values, whereas the JSON reader refuses them, and a
 * refused store file makes load() return the defaults. Saves carry a change number, which decides
 * between two that arrive out of order.
 */
#include "display/crosshair_config.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zz::display {
namespace {
namespace fs = std::filesystem;

// Values outside the permitted range move to the nearest limit instead of falling back to the
// default: an offset of -100 becomes -60, an opacity of 0 becomes 15 and a radius of 200 becomes
// 48.
TEST(CrosshairConfig, SanitiserClampsEveryNumberAndKeepsValidTexts) {
    CrosshairConfig c;
    c.opacity = 0;
    c.line_thickness = 0;
    c.circle_radius = 200;
    c.offset_x = -100;
    c.offset_y = 1000;
    c.outline_opacity = 0;
    c.line_length = 255;
    c.rotation_deg = 180;
    const auto s = sanitize_crosshair_config(c);
    EXPECT_EQ(s.opacity, 15);
    EXPECT_EQ(s.line_thickness, 1);
    EXPECT_EQ(s.circle_radius, 48);
    EXPECT_EQ(s.offset_x, -60);
    EXPECT_EQ(s.offset_y, 60);
    EXPECT_EQ(s.outline_opacity, 20);
    EXPECT_EQ(s.line_length, 40);
    EXPECT_EQ(s.rotation_deg, 90);
    // The defaults must pass unchanged, or a fresh configuration would differ from itself after
    // its first pass through the sanitiser.
    EXPECT_EQ(sanitize_crosshair_config(default_crosshair_config()), default_crosshair_config());
}

TEST(CrosshairConfig, ColourStyleAndMonitorTexts) {
    struct Case {
        std::string colour;
        std::string expected;
    };
    // A colour is valid if six hex digits remain once outer blanks and leading # signs are set
    // aside, and a valid text is kept exactly as typed. Five digits, seven digits, a G or an empty
    // text give the default #10F283.
    for (const auto& [colour, expected] : std::vector<Case>{{"10f283", "10f283"},
                                                            {"##10F283", "##10F283"},
                                                            {" #10f283 ", " #10f283 "},
                                                            {"#10F28", "#10F283"},
                                                            {"#10G283", "#10F283"},
                                                            {"#10F2833", "#10F283"},
                                                            {"", "#10F283"}}) {
        CrosshairConfig c;
        c.color_hex = colour;
        EXPECT_EQ(sanitize_crosshair_config(c).color_hex, expected) << colour;
    }
    // The parser has to accept whatever the sanitiser lets through, so it takes the same blanks,
    // repeated # signs and mixed case.
    EXPECT_EQ(parse_hex_color(" ##a0B1c2"), (Rgb{0xA0, 0xB1, 0xC2}));

    struct Text {
        std::string in;
        std::string expected;
    };
    // Unknown styles become "classic". Letter case counts: the engine's tests pass "Chevron" and
    // get "classic" back.
    for (const auto& [in, expected] : std::vector<Text>{{"Classic", "classic"}, {"x_cross", "x_cross"},
                                                        {"chevron", "chevron"}, {"cross", "classic"}}) {
        CrosshairConfig c;
        c.style = in;
        EXPECT_EQ(sanitize_crosshair_config(c).style, expected) << in;
    }
    // Blank text means the primary display. Other names are kept with their blanks, even a leading
    // one.
    for (const auto& [in, expected] : std::vector<Text>{{"   ", "PRIMARY"}, {"", "PRIMARY"},
                                                        {" \\\\.\\DISPLAY2", " \\\\.\\DISPLAY2"}}) {
        CrosshairConfig c;
        c.target_monitor = in;
        EXPECT_EQ(sanitize_crosshair_config(c).target_monitor, expected) << in;
    }
}

// Slashes, backslashes and control characters go, as do pairs of dots; then outer blanks are
// trimmed and the rest is cut to 48 characters. "..." loses one pair and leaves ".", while "...."
// leaves nothing and so gives the fallback. The bytes C2 85 are one control character in UTF-8 and
// must vanish together.
TEST(CrosshairConfig, ProfileNameCleaner) {
    struct Case {
        std::string in;
        std::string expected;
    };
    const std::string sixty(60, 'a');
    for (const auto& [in, expected] : std::vector<Case>{{"a/b/c", "abc"},
                                                        {"../../x", "x"},
                                                        {"...", "."},
                                                        {"....", "FALLBACK"},
                                                        {"   ", "FALLBACK"},
                                                        {sixty, std::string(48, 'a')},
                                                        {"a\\b\tc\x7f", "abc"},
                                                        {"Zielfernrohr \xC2\x85grün", "Zielfernrohr grün"},
                                                        {"  Mein Profil  ", "Mein Profil"},
                                                        {std::string(48, 'b') + "/xyz", std::string(48, 'b')}})
        EXPECT_EQ(sanitize_profile_name(in, "FALLBACK"), expected) << in;
    // Characters, not bytes, count towards the 48.
    std::string umlauts;
    for (int i = 0; i < 50; ++i)
        umlauts += "ä";
    // Each ä takes two bytes in UTF-8, so 48 of the 50 remain as 96 bytes. A cut by bytes would
    // keep 24 of them and could split a character in other texts.
    EXPECT_EQ(sanitize_profile_name(umlauts, "-").size(), 48u * 2);
}

TEST(CrosshairConfig, ReaderTakesObjectsAndArraysAndRefusesWrongValues) {
    const Json def = default_crosshair_config();
    EXPECT_EQ(read_crosshair_config(def).value(), default_crosshair_config());
    // The array form has no keys, so its values must stand in the same order as the object's keys;
    // walking through items() gives just that order.
    Json array = Json::array();
    for (const auto& [k, v] : def.items())
        array.push_back(v);
    EXPECT_EQ(read_crosshair_config(array).value(), default_crosshair_config());

    struct Case {
        std::string key;
        Json value;
        std::string message;
    };
    // One case for each way a value can be wrong: too large for 8 bits, too large for 16 signed
    // bits, a fraction where a whole number is needed, and a number where a boolean is needed. The
    // reader must refuse them and not round, wrap or convert.
    for (const auto& [key, value, message] : std::vector<Case>{
             {"opacity", 256, "invalid value: integer `256`, expected u8"},
             {"offset_x", 40000, "invalid value: integer `40000`, expected i16"},
             {"opacity", 9.5, "invalid type: floating point `9.5`, expected u8"},
             {"t_style", 1, "invalid type: integer `1`, expected a boolean"},
         }) {
        auto j = def;
        j[key] = value;
        const auto read = read_crosshair_config(j);
        ASSERT_FALSE(read) << key;
        // The last three characters are left out of the comparison, so the type name counts only
        // in part: "expected u8" is looked for as "expected".
        EXPECT_NE(read.error().find(message.substr(0, message.size() - 3)), std::string::npos) << read.error();
    }
    auto without = def;
    without.erase("outline_opacity");
    EXPECT_EQ(read_crosshair_config(without).error(), "missing field `outline_opacity`");
}

// The text is compared character by character, which fixes the key order, the indent of two
// spaces, null for a missing id and the absence of a final line break. A new or renamed setting,
// or a changed default, has to be entered here as well.
TEST(CrosshairConfig, StoreTextIsPrettyAndStable) {
    PersistedCrosshairStore empty;
    const auto text = crosshair_store_text(empty);
    EXPECT_EQ(text, R"({
  "active_profile_id": null,
  "auto_show_in_game": true,
  "config": {
    "style": "classic",
    "color_hex": "#10F283",
    "opacity": 96,
    "line_length": 9,
    "line_thickness": 2,
    "center_gap": 4,
    "rotation_deg": 0,
    "t_style": false,
    "dot_enabled": false,
    "dot_size": 2,
    "circle_enabled": false,
    "circle_radius": 14,
    "circle_thickness": 2,
    "outline_enabled": true,
    "outline_thickness": 1,
    "outline_opacity": 88,
    "offset_x": 0,
    "offset_y": 0,
    "target_monitor": "PRIMARY"
  },
  "profiles": []
})");
    PersistedCrosshairStore full;
    full.active_profile_id = "p1";
    full.auto_show_in_game = false;
    full.profiles.push_back({"p1", "Eins", "cs2.exe", "Counter-Strike 2", {}});
    full.profiles.push_back({"p2", "Zwei", std::nullopt, "", {}});
    // One value that differs from the defaults shows that the round trip keeps each profile's own
    // config instead of filling in a default one.
    full.profiles[1].config.offset_x = -12;
    EXPECT_EQ(parse_crosshair_store(crosshair_store_text(full)).value(), full);
    EXPECT_NE(crosshair_store_text(full).find("\"game_exe\": null"), std::string::npos);
}

TEST(CrosshairConfig, StoreReadingRules) {
    const auto config = Json(default_crosshair_config()).dump();
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    auto without_outline_opacity = Json(default_crosshair_config());
    without_outline_opacity.erase("outline_opacity");
    // Absent top-level keys take defaults and unknown ones are ignored, so stores from older and
    // newer versions load. A fault inside a config or profile, a repeated key, text after the end
    // or invalid UTF-8 refuses the whole store. For the out-of-range case, the first "96" in the
    // dump, the opacity, is replaced by 300, which does not fit into 8 bits.
    for (const auto& [name, text, accepted] : std::vector<Case>{
             {"minimal", "{}", true},
             {"unknown key", R"({"from_newer_version": [1, 2], "config": )" + config + "}", true},
             {"trailing white space", "{} \n\t", true},
             {"trailing text", "{} x", false},
             {"repeated key", R"({"auto_show_in_game": true, "auto_show_in_game": false})", false},
             {"config lacks a key", R"({"config": )" + without_outline_opacity.dump() + "}", false},
             {"profile lacks its id", R"({"profiles": [{"name": "a", "config": )" + config + "}]}", false},
             {"profile config out of range",
              R"({"profiles": [{"id": "a", "name": "a", "config": )" +
                  Json(default_crosshair_config()).dump().replace(config.find("96"), 2, "300") + "}]}",
              false},
             {"array form", R"(["p", false, )" + config + ", []]", true},
             {"not UTF-8", "{\"active_profile_id\": \"\xff\"}", false},
         }) {
        EXPECT_EQ(parse_crosshair_store(text).has_value(), accepted) << name;
    }
    // The first profile leaves game_exe out and the second sets it to null; both must read as no
    // game.
    const auto read = parse_crosshair_store(R"({"profiles": [{"id": "a", "name": "A", "config": )" + config +
                                            R"(}, {"id": "b", "name": "B", "game_exe": null, "config": )" + config +
                                            "}]}")
                          .value();
    EXPECT_TRUE(read.auto_show_in_game);
    EXPECT_FALSE(read.active_profile_id);
    ASSERT_EQ(read.profiles.size(), 2u);
    EXPECT_EQ(read.profiles[0].game_label, "");
    EXPECT_FALSE(read.profiles[0].game_exe);
    EXPECT_FALSE(read.profiles[1].game_exe);
    // A stored false must survive, since a missing key means true.
    EXPECT_FALSE(parse_crosshair_store(R"({"auto_show_in_game": false})").value().auto_show_in_game);
}

class CrosshairStoreTest : public testing::SimMachineTest {
  protected:
    fs::path file() const { return root() / "crosshair_studio.json"; }
    // Reads in binary mode, so that the comparison sees the bytes on disk without line-end
    // conversion. A missing file gives an empty string.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(CrosshairStoreTest, DamagedFileGivesDefaultsAndIsKeptAsideOnTheNextSave) {
    const std::string damaged = R"({"config": {"style": "classic"}, "profiles": "many"})";
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the store loads it.
    std::ofstream(file()) << damaged;
    CrosshairStore store(file());
    EXPECT_EQ(store.load(), PersistedCrosshairStore{});
    // Loading alone changes nothing on disk.
    EXPECT_EQ(read(file()), damaged);

    PersistedCrosshairStore next;
    next.auto_show_in_game = false;
    // The first save after a failed load sets the unreadable file aside before writing, so the
    // user's old settings are not lost. The second argument is the change number.
    ASSERT_TRUE(store.save(next, 1));
    ASSERT_TRUE(store.damaged_copy());
    EXPECT_EQ(read(*store.damaged_copy()), damaged);
    EXPECT_NE(store.damaged_copy()->filename().string().find("crosshair_studio.json.damaged-"), std::string::npos);
    EXPECT_EQ(read(file()), crosshair_store_text(next));
    // Later saves keep the copy.
    ASSERT_TRUE(store.save(PersistedCrosshairStore{}, 2));
    EXPECT_EQ(read(*store.damaged_copy()), damaged);
}

// Saves can reach the store in another order than the changes were made. Number 4 after number 5
// counts as success, because the file already holds a newer state, but it must not be written.
TEST_F(CrosshairStoreTest, AnEarlierChangeNeverReplacesALaterOne) {
    CrosshairStore store(file());
    PersistedCrosshairStore later;
    later.active_profile_id = "later";
    ASSERT_TRUE(store.save(later, 5));
    ASSERT_TRUE(store.save(PersistedCrosshairStore{}, 4));
    EXPECT_EQ(parse_crosshair_store(read(file())).value(), later);
}

TEST_F(CrosshairStoreTest, MissingFileGivesDefaultsAndAFailedWriteIsReported) {
    CrosshairStore store(file());
    EXPECT_EQ(store.load(), PersistedCrosshairStore{});
    // The store does not create the missing folder; the save must return the failure instead of
    // dropping it silently.
    CrosshairStore elsewhere(root() / "no-such-folder" / "crosshair_studio.json");
    EXPECT_FALSE(elsewhere.save({}, 1));
}

} // namespace
} // namespace zz::display
