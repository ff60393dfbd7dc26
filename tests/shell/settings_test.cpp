/*
 * Exercises reading and writing of the settings file in the simulated machine's folder, then the
 * two commands that hand out and replace the live settings. Tests put raw bytes in place or save a
 * record, load the file again, and compare both the record and the bytes left on disk, because
 * loading can itself rewrite the file. Failures are provoked by planting an error code for a named
 * system call before the save runs.
 */
#include "shell/settings.hpp"

#include "core/text.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace zz;
using namespace zz::shell;
namespace fs = std::filesystem;

namespace {

class SettingsSim : public zz::testing::SimMachineTest {
  protected:
    fs::path file() const { return root() / "settings.json"; }
    // Binary mode keeps byte order marks and line ends as given. The temporary stream is destroyed
    // at the end of the statement, so the bytes are in the file before the next call reads it.
    void put(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
    // A file that cannot be read yields a text no test expects, which keeps it apart from an empty
    // file, itself one of the tested contents.
    std::string bytes() const { return files::read_file(file()).value_or("<missing>"); }
    static std::string pretty(const AppSettings& s) { return json::dump_pretty(Json(s)); }
};

// Differs from the defaults but leaves the three automatic clarity flags off. Loading would switch
// them off and rewrite the file, so a record with one of them on would not come back equal.
AppSettings customised() {
    AppSettings s;
    s.language = "en";
    s.expert_mode = true;
    s.boost_config.gpu_boost_profile = GpuBoostProfile::turbo;
    s.display_clarity.shadow_lift = 0.3f;
    return s;
}

} // namespace

TEST_F(SettingsSim, MissingFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(load_settings(file()), AppSettings{});
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsSim, SavedSettingsLoadBackAndByteOrderMarksAreSkipped) {
    const auto s = customised();
    ASSERT_TRUE(save_settings(s, file()));
    EXPECT_EQ(bytes(), pretty(s));
    EXPECT_EQ(load_settings(file()), s);
    // Two marks in a row and trailing blanks: stripping just one mark, or refusing whitespace
    // after the value, would make this a broken file and give defaults.
    put("\xEF\xBB\xBF\xEF\xBB\xBF" + pretty(s) + "\r\n\t ");
    EXPECT_EQ(load_settings(file()), s);
}

TEST_F(SettingsSim, BrokenFilesGiveDefaultsAndStayUntilTheNextSave) {
    const auto good = pretty(customised());
    // Well-formed JSON with a required nested key gone. One such gap discards the whole file, so
    // the "en" from customised() must not survive either.
    auto no_grace = Json(customised());
    no_grace["auto_game_trigger"].erase("grace_period_secs");
    auto too_bright = Json(customised());
    too_bright["display_clarity"]["flash_threshold"] = 300;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"not JSON", "Einstellungen"},
        {"text after the value", good + " x"},
        {"not UTF-8", "\xFF\xFE" + good},
        {"duplicate key", R"({"expert_mode":true,"expert_mode":false})"},
        {"trigger without grace period", no_grace.dump()},
        {"threshold out of range", too_bright.dump()},
        {"wrong top-level type", "[]"},
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        put(content);
        const auto loaded = load_settings(file());
        EXPECT_EQ(loaded, AppSettings{});
        // Compared with the literal as well, since a changed default would still equal
        // AppSettings{}.
        EXPECT_EQ(loaded.language, "de");
        EXPECT_EQ(bytes(), content);
    }
    ASSERT_TRUE(save_settings(customised(), file()));
    EXPECT_EQ(bytes(), good);
}

TEST_F(SettingsSim, AutomaticClarityFlagsAreSwitchedOffAndWrittenOnlyWhenOneWasOn) {
    for (int flag = 0; flag < 3; ++flag) {
        SCOPED_TRACE(flag);
        auto s = customised();
        if (flag == 0) s.display_clarity.enabled = true;
        if (flag == 1) s.display_clarity.flashbang_shield = true;
        if (flag == 2) s.auto_game_trigger.auto_apply_display_clarity = true;
        // Compact text goes in and pretty text is expected out, so the comparison shows that
        // loading wrote the file anew in the form save_settings uses.
        put(Json(s).dump());
        const auto loaded = load_settings(file());
        EXPECT_EQ(loaded, customised());
        EXPECT_EQ(bytes(), pretty(customised()));
    }
    // All three off: the file is not touched, not even re-formatted.
    const auto compact = Json(customised()).dump();
    put(compact);
    EXPECT_EQ(load_settings(file()), customised());
    EXPECT_EQ(bytes(), compact);
}

TEST_F(SettingsSim, UnknownKeysAreIgnoredAndGoneAfterTheNextSave) {
    auto j = Json(customised());
    j["from_a_newer_version"] = true;
    j["boost_config"]["also_newer"] = Json::array({1});
    put(j.dump());
    const auto loaded = load_settings(file());
    EXPECT_EQ(loaded, customised());
    ASSERT_TRUE(save_settings(loaded, file()));
    EXPECT_THAT(bytes(), ::testing::Not(::testing::HasSubstr("newer")));
}

TEST_F(SettingsSim, InterruptedSaveLeavesThePreviousFileWhole) {
    ASSERT_TRUE(save_settings(customised(), file()));
    const auto before = bytes();
    // The new bytes are written first and then moved over the old file; a failure at either step
    // must leave the old contents readable.
    for (const char* step : {"WriteFile", "MoveFileExW"}) {
        SCOPED_TRACE(step);
        machine([&](sim::Machine& m) { m.faults[step] = {112, 1}; });
        auto saved = save_settings(AppSettings{}, file());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(),
                  zz::text::path_utf8(file()) +
                      ": Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden. (os error 112)");
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(load_settings(file()), customised());
    }
}

TEST_F(SettingsSim, ConcurrentSavesAlwaysLeaveOneCompleteRecord) {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([this, i] {
            AppSettings s;
            s.theme = "theme-" + std::to_string(i);
            for (int n = 0; n < 10; ++n)
                ASSERT_TRUE(save_settings(s, file()));
        });
    // Destroying the jthreads joins them, so the read below starts after the last save.
    writers.clear();
    auto back = read_app_settings(*json::parse_strict(bytes()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_THAT(back->theme, ::testing::StartsWith("theme-"));
}

TEST_F(SettingsSim, CommandsReadAndReplaceTheLiveSettings) {
    SettingsState state;
    state.settings = customised();
    const auto reply = get_app_settings(state);
    EXPECT_EQ(json::dump_compact(reply), Json(customised()).dump());
    EXPECT_THAT(json::dump_compact(reply), ::testing::Not(::testing::HasSubstr(" ")));

    AppSettings next = customised();
    next.theme = "dark";
    next.auto_game_trigger = {false, true, 9};
    next.display_clarity.enabled = true; // stays on until the next start
    std::vector<AutoGameTriggerConfig> watcher_saw;
    auto done = save_app_settings(
        next, state, [&](const AutoGameTriggerConfig& c) { watcher_saw.push_back(c); }, file());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, Json(nullptr));
    EXPECT_EQ(watcher_saw, std::vector<AutoGameTriggerConfig>{next.auto_game_trigger});
    EXPECT_EQ(read_app_settings(get_app_settings(state)), next);
    // The save writes the clarity flag as it stands; switching it off belongs to loading.
    EXPECT_EQ(bytes(), pretty(next));
}

TEST_F(SettingsSim, SaveCommandThatCannotWriteReportsTheErrorButKeepsTheNewValues) {
    ASSERT_TRUE(save_settings(customised(), file()));
    SettingsState state;
    state.settings = customised();
    AppSettings next;
    next.theme = "dark";
    int watcher_calls = 0;
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {5, 1}; });
    auto done = save_app_settings(
        next, state, [&](const AutoGameTriggerConfig&) { ++watcher_calls; }, file());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), zz::text::path_utf8(file()) + ": Zugriff verweigert (os error 5)");
    // The watcher is told and the live settings change although the write fails, so memory and
    // file differ until a later save succeeds.
    EXPECT_EQ(watcher_calls, 1);
    EXPECT_EQ(get_app_settings(state)["theme"], "dark");
    EXPECT_EQ(bytes(), pretty(customised()));
}

TEST_F(SettingsSim, SaveCommandArgumentWithoutARequiredKeyIsRefusedBeforeAnythingRuns) {
    auto arg = Json(customised());
    arg.erase("expert_mode");
    auto read = read_app_settings(arg);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "missing field `expert_mode`");
}
