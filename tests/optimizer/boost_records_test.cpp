/*
 * Feeds the same boost configuration text through three readers, the direct one, the settings
 * file's and the command dispatcher's, and requires equal records or equal error texts from them.
 * Two helpers wrap the text in a settings document or a command request and unwrap the result, so
 * the table can state a single expectation per case. A second test fixes the exact JSON text of a
 * status reply.
 */
#include "optimizer/optimizer.hpp"
#include "shell/dispatcher.hpp"
#include "shell/types.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::shell;

namespace {

// The five required booleans without the surrounding braces, so a case can append further fields,
// or repeat one, before it closes the object.
constexpr const char* kFive =
    R"("trim_working_sets":true,"pin_bg_to_offload_cores":false,"suspend_selected_hogs":true,)"
    R"("enable_low_latency_timer":true,"exclude_voice_apps":false)";

// The settings file's reader: the record inside a whole "settings.json".
Result<BoostConfig> via_settings(const std::string& text) {
    // The text is spliced in unparsed, so duplicate keys and wrong types arrive as written. The
    // other settings must stay valid, or their error could hide the one from boost_config.
    const auto settings =
        R"({"boost_config":)" + text +
        R"(,"display_clarity":[false,0.25,1.08,1.0,0.0,false,228],"auto_restore_on_exit":true,)"
        R"("expert_mode":false})";
    auto parsed = json::parse_strict(settings);
    if (!parsed) return fail(parsed.error());
    auto s = read_app_settings(*parsed);
    if (!s) return fail(s.error());
    return s->boost_config;
}

// The command's reader: the request body as the bridge parses it, the argument as
// the dispatcher reads it.
Result<BoostConfig> via_command(const std::string& text) {
    auto body = json::parse_strict(R"({"config":)" + text + "}");
    if (!body) return fail(body.error());
    CommandTable table;
    // The handler sends its argument straight back as JSON. Reading the reply again at the end
    // therefore also checks that a record survives being written out and read in.
    table.add(
        "turbo", CommandThread::Ui, [](BoostConfig c) -> CommandReply { return Json(c); },
        arg<BoostConfig>("config"));
    StateRegistry states;
    auto reply = run_command(*table.find("turbo"), Invocation{"turbo", *body, {}}, states);
    if (!reply) {
        // The dispatcher puts the argument and command name in front of the reader's message. The
        // prefix is checked and then cut off, so the rest can be compared with the other two
        // readers. EXPECT is used because ASSERT needs a function returning void.
        const std::string prefix = "invalid args `config` for command `turbo`: ";
        EXPECT_EQ(reply.error().rfind(prefix, 0), 0u) << reply.error();
        return fail(reply.error().substr(prefix.size()));
    }
    return read_boost_config(*reply);
}

} // namespace

TEST(BoostConfigReaders, SettingsTextAndCommandArgumentAgreeOnEveryCase) {
    struct Case {
        std::string text;
        std::string error; // empty: accepted
    };
    // Later checks use cases[2] and cases[16], so add new entries at the end or adjust those
    // indices. The table pins how null is treated: it is accepted for custom_suspend_pids and
    // target_game_pid but refused for gpu_boost_profile and enable_ultimate_power_plan. An unknown
    // key is skipped, and a level may be a plain string or an object with a null value.
    const std::vector<Case> cases = {
        {std::string("{") + kFive + "}", ""},
        {std::string("{") + kFive + R"(,"newer_ui_key":{"x":[1]}})", ""},
        {std::string("{") + kFive + R"(,"custom_suspend_pids":[],"target_game_pid":null})", ""},
        {std::string("{") + kFive + R"(,"custom_suspend_pids":null,"target_game_pid":7300})", ""},
        {std::string("{") + kFive + R"(,"gpu_boost_profile":{"turbo":null}})", ""},
        {std::string("{") + kFive + R"(,"gpu_boost_profile":"off","purge_standby_ram":false})", ""},
        {R"({"trim_working_sets":true,"pin_bg_to_offload_cores":false,"suspend_selected_hogs":true,"enable_low_latency_timer":true})",
         "missing field `exclude_voice_apps`"},
        {std::string("{") + kFive + R"(,"trim_working_sets":false})", "duplicate field `trim_working_sets`"},
        {std::string("{") + kFive + R"(,"gpu_boost_profile":null})",
         "invalid type: null, expected enum GpuBoostProfile"},
        {std::string("{") + kFive + R"(,"gpu_boost_profile":"max"})",
         "unknown variant `max`, expected one of `off`, `safe`, `turbo`"},
        {std::string("{") + kFive + R"(,"gpu_boost_profile":{"safe":1}})",
         "invalid type: integer `1`, expected unit variant"},
        {std::string("{") + kFive + R"(,"enable_ultimate_power_plan":null})",
         "invalid type: null, expected a boolean"},
        {std::string("{") + kFive + R"(,"target_game_pid":-1})", "invalid value: integer `-1`, expected u32"},
        {std::string("{") + kFive + R"(,"custom_suspend_pids":"4242"})",
         "invalid type: string \"4242\", expected a sequence"},
        {R"({"trim_working_sets":1,"pin_bg_to_offload_cores":false,"suspend_selected_hogs":true,"enable_low_latency_timer":true,"exclude_voice_apps":false})",
         "invalid type: integer `1`, expected a boolean"},
        // The array form: seven required, the last three with their defaults, no more than ten.
        {"[true,false,true,true,false,null,null]", ""},
        {R"([true,false,true,true,false,[1,2],9,false,true,"turbo"])", ""},
        {"[true,false,true,true,false,null]",
         "invalid length 6, expected struct BoostConfig with 10 elements"},
        {R"([true,false,true,true,false,null,null,true,true,"safe",1])",
         "invalid length 11, expected struct BoostConfig with 10 elements"},
        {"\"safe\"", "invalid type: string \"safe\", expected struct BoostConfig"},
        {"null", "invalid type: null, expected struct BoostConfig"},
        {"true", "invalid type: boolean `true`, expected struct BoostConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto direct = read_boost_config_text(c.text);
        const auto settings = via_settings(c.text);
        const auto command = via_command(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(direct) << direct.error();
            ASSERT_TRUE(settings) << settings.error();
            ASSERT_TRUE(command) << command.error();
            // Agreement with the direct reader is enough here; the values themselves are checked
            // on samples after the loop.
            EXPECT_EQ(*settings, *direct);
            EXPECT_EQ(*command, *direct);
        } else {
            ASSERT_FALSE(direct);
            EXPECT_EQ(direct.error(), c.error);
            EXPECT_EQ(settings.error(), c.error);
            EXPECT_EQ(command.error(), c.error);
        }
    }
    // The five booleans alone: no selection, no game, plan and purge on, level "safe".
    const auto minimal = read_boost_config_text(std::string("{") + kFive + "}");
    // An omitted selection stays unset, whereas an explicit [] gives a present, empty list further
    // down.
    EXPECT_EQ(minimal->custom_suspend_pids, std::nullopt);
    EXPECT_EQ(minimal->target_game_pid, std::nullopt);
    EXPECT_TRUE(minimal->enable_ultimate_power_plan);
    EXPECT_TRUE(minimal->purge_standby_ram);
    EXPECT_EQ(minimal->gpu_boost_profile, GpuBoostProfile::safe);
    // An empty selection is present; the array form reads by position.
    EXPECT_EQ(read_boost_config_text(cases[2].text)->custom_suspend_pids, std::vector<std::uint32_t>{});
    const auto arr = read_boost_config_text(cases[16].text);
    // After the five leading booleans, the sixth element [1,2] gives the process ids, the seventh
    // the game's id 9, the eighth turns the power plan off and the tenth is the level.
    EXPECT_EQ(arr->custom_suspend_pids, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(arr->target_game_pid, 9u);
    EXPECT_FALSE(arr->enable_ultimate_power_plan);
    EXPECT_EQ(arr->gpu_boost_profile, GpuBoostProfile::turbo);
}

TEST(BoostStatusReply, FreshStatusIsCompactWithTheKeysInOrder) {
    optimizer::BoostStatus s;
    s.summary_message = optimizer::kTurboIdleSummary;
    s.suspended_pids = {96, 4812};
    s.pinned_game_pid = 7300;
    s.power_plan_before_label = "Ausbalanciert";
    auto reply = optimizer::respond_boost_status(s);
    ASSERT_TRUE(reply);
    // Comparing text instead of parsed values also fixes key order, spacing and number form: an
    // untouched time is 0.0, an unset optional is null and an empty list is []. Keys without a
    // value are still written out.
    EXPECT_EQ(
        json::dump_compact(*reply),
        "{\"active\":false,\"activated_at_iso\":null,\"trimmed_process_count\":0,"
        "\"reclaimed_ram_bytes_estimate\":0,\"ram_before_bytes\":0,\"ram_after_bytes\":0,"
        "\"vram_before_bytes\":0,\"vram_after_bytes\":0,\"suspended_pids\":[96,4812],\"pinned_bg_pids\":[],"
        "\"pinned_game_pid\":7300,\"timer_before_ms\":0.0,\"timer_resolution_ms\":0.0,"
        "\"power_plan_before_label\":\"Ausbalanciert\",\"active_power_plan_label\":null,"
        "\"standby_ram_purged\":false,\"boost_highlights\":[],"
        "\"summary_message\":\"Bereit — 1-Klick-Turbo-Boost nicht aktiv.\",\"action_log\":[],"
        "\"boost_highlights_en\":[],\"summary_message_en\":null,\"action_log_en\":[]}");
}
