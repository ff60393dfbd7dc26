/*
 * Checks how the settings records turn into JSON and back: the exact text written, which gaps are
 * filled with defaults, and the message given for input that is refused. A record goes through
 * Json(record) to pretty or compact text, then through strict parsing into one of the read
 * functions, which return either the record or an error text. Field order matters in both
 * directions, because records may also arrive as plain arrays.
 */
#include "shell/types.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zz;
using namespace zz::shell;

namespace {

// Dereferences without a check, so the text handed in must be valid JSON.
Json parse(const std::string& text) {
    return *json::parse_strict(text);
}

// No field keeps its default, so one that is lost in writing or reading shows up as a difference.
// The brace lists are positional and must follow the declared order of the fields.
AppSettings every_field_changed() {
    AppSettings s;
    s.boost_config = {false, false,
                      true,  false,
                      false, std::vector<std::uint32_t>{4242, 4294967295u},
                      7300u, false,
                      false, GpuBoostProfile::turbo};
    // The backslashes in the monitor name have to be escaped when written and restored when read.
    s.display_clarity = {true, 0.3f, 1.35f, 0.7f, 0.6f, true, 0, "\\\\.\\DISPLAY2"};
    s.auto_restore_on_exit = false;
    s.expert_mode = true;
    s.language = "en";
    s.theme = "purple";
    s.minimize_to_tray = false;
    // The last number is the largest 64-bit one, which a detour through double or a signed type
    // would not preserve.
    s.auto_game_trigger = {false, true, 18446744073709551615ull};
    s.onboarding_completed = true;
    return s;
}

} // namespace

TEST(SettingsRecords, DefaultsAreWrittenPrettyInFieldOrder) {
    // The full text is compared, so a renamed, moved or added field or a changed default fails
    // here. Unset optionals are written as null rather than left out.
    EXPECT_EQ(json::dump_pretty(Json(AppSettings{})), R"({
  "boost_config": {
    "trim_working_sets": true,
    "pin_bg_to_offload_cores": true,
    "suspend_selected_hogs": false,
    "enable_low_latency_timer": true,
    "exclude_voice_apps": true,
    "custom_suspend_pids": null,
    "target_game_pid": null,
    "enable_ultimate_power_plan": true,
    "purge_standby_ram": true,
    "gpu_boost_profile": "safe"
  },
  "display_clarity": {
    "enabled": false,
    "shadow_lift": 0.25,
    "contrast": 1.08,
    "brightness": 1.0,
    "warm_eye_care": 0.0,
    "flashbang_shield": false,
    "flash_threshold": 228,
    "target_monitor": "PRIMARY"
  },
  "auto_restore_on_exit": true,
  "expert_mode": false,
  "language": "de",
  "theme": "green",
  "minimize_to_tray": true,
  "auto_game_trigger": {
    "enabled": true,
    "auto_apply_display_clarity": false,
    "grace_period_secs": 6
  },
  "onboarding_completed": false
})");
    BoostConfig pids;
    pids.custom_suspend_pids = std::vector<std::uint32_t>{1, 2};
    EXPECT_THAT(json::dump_pretty(Json(pids)),
                ::testing::HasSubstr("\"custom_suspend_pids\": [\n    1,\n    2\n  ],"));
    pids.custom_suspend_pids = std::vector<std::uint32_t>{};
    EXPECT_THAT(json::dump_pretty(Json(pids)), ::testing::HasSubstr("\"custom_suspend_pids\": [],"));
}

TEST(SettingsRecords, EveryFieldRoundTripsExactly) {
    const auto s = every_field_changed();
    const auto text = json::dump_pretty(Json(s));
    // Widened to double, 0.3f is about 0.3000000119; the text must be the shortest one that gives
    // the same float again.
    EXPECT_THAT(text, ::testing::HasSubstr("\"shadow_lift\": 0.3,"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"warm_eye_care\": 0.6,"));
    auto back = read_app_settings(parse(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->display_clarity.shadow_lift, 0.3f);
    // The same through the compact form of the command reply.
    EXPECT_EQ(read_app_settings(parse(json::dump_compact(Json(s)))), s);
    // Floats: shortest text that reads back, always with a fraction; not finite is null.
    DisplayClarityConfig odd;
    odd.brightness = 1e20f;
    odd.contrast = 0.1f + 0.2f;
    odd.shadow_lift = std::numeric_limits<float>::quiet_NaN();
    const auto j = Json(odd);
    // The NaN was written as null, and this float field does not accept null, so such a record can
    // be written but not read back.
    EXPECT_EQ(read_display_clarity_config(parse(j.dump())).error(), "invalid type: null, expected f32");
    EXPECT_EQ(j["contrast"].dump(), "0.3");
    odd.shadow_lift = 2.0f;
    EXPECT_EQ(Json(odd)["shadow_lift"].dump(), "2.0");
    EXPECT_EQ(read_display_clarity_config(Json(odd))->brightness, 1e20f);
}

TEST(SettingsRecords, MissingKeysTakeTheirDefaultsOnlyWhereAllowed) {
    // The five fields left out fall back to their defaults, and newer_ui_key is passed over.
    auto boost = read_boost_config(parse(R"({"trim_working_sets":false,"pin_bg_to_offload_cores":true,
        "suspend_selected_hogs":true,"enable_low_latency_timer":true,"exclude_voice_apps":false,"newer_ui_key":1})"));
    ASSERT_TRUE(boost) << boost.error();
    EXPECT_EQ(boost->custom_suspend_pids, std::nullopt);
    EXPECT_EQ(boost->target_game_pid, std::nullopt);
    EXPECT_TRUE(boost->enable_ultimate_power_plan);
    EXPECT_TRUE(boost->purge_standby_ram);
    EXPECT_EQ(boost->gpu_boost_profile, GpuBoostProfile::safe);
    EXPECT_FALSE(boost->trim_working_sets);

    auto empty_selection = Json(BoostConfig{});
    // An empty list must stay an empty list and not collapse into nullopt.
    empty_selection["custom_suspend_pids"] = Json::array();
    EXPECT_EQ(read_boost_config(empty_selection)->custom_suspend_pids, std::vector<std::uint32_t>{});

    // Arrays are read by position. The first has 7 of 10 elements and the second 7 of 8; the
    // missing tail takes its defaults. A boost_config array of 6 is refused in the next test, so
    // the two pid fields need their place as null here although they may be absent as keys. A null
    // auto_game_trigger stands for its default record.
    auto minimal = parse(R"({"boost_config":[true,true,false,true,true,null,null],
        "display_clarity":[false,0.25,1.08,1.0,0.0,false,228],"auto_restore_on_exit":true,"expert_mode":false,
        "auto_game_trigger":null,"extra":{"x":1}})");
    auto settings = read_app_settings(minimal);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, AppSettings{});

    auto profile_as_unit = Json(BoostConfig{});
    // A variant may also be given as an object with the name as key and null as value.
    profile_as_unit["gpu_boost_profile"] = Json{{"turbo", nullptr}};
    EXPECT_EQ(read_boost_config(profile_as_unit)->gpu_boost_profile, GpuBoostProfile::turbo);

    auto as_array = read_app_settings(parse(R"([[true,true,false,true,true,[5],9,false,true,"off"],
        [true,0.5,1.0,1.0,0.1,true,200,"ALL"],false,true,"en","dark",false,[true,true,12],true])"));
    ASSERT_TRUE(as_array) << as_array.error();
    EXPECT_EQ(as_array->boost_config.custom_suspend_pids, std::vector<std::uint32_t>{5});
    EXPECT_EQ(as_array->boost_config.gpu_boost_profile, GpuBoostProfile::off);
    EXPECT_EQ(as_array->display_clarity.target_monitor, "ALL");
    EXPECT_EQ(as_array->auto_game_trigger.grace_period_secs, 12u);
    EXPECT_TRUE(as_array->onboarding_completed);
}

TEST(SettingsRecords, ViolationsAreRefusedWithTheReadersMessage) {
    // Each case makes one change to this valid document, so the message can come from that change
    // alone.
    const Json base = Json(AppSettings{});
    struct Case {
        const char* pointer;
        Json value; // null with remove: the key is taken out
        bool remove;
        const char* message;
    };
    // Number cases lie outside a range: -1 and 300 for 8 bits, 4294967296 for 32 bits (one above
    // the largest). 1e39 fits a double but exceeds the largest float, about 3.4e38. A null
    // minimize_to_tray is refused although the key may be missing, and variant names are
    // case-sensitive.
    const std::vector<Case> cases = {
        {"/expert_mode", nullptr, true, "missing field `expert_mode`"},
        {"/boost_config/exclude_voice_apps", nullptr, true, "missing field `exclude_voice_apps`"},
        {"/auto_game_trigger/grace_period_secs", nullptr, true, "missing field `grace_period_secs`"},
        {"/display_clarity/flash_threshold", nullptr, true, "missing field `flash_threshold`"},
        {"/display_clarity/flash_threshold", 300, false, "invalid value: integer `300`, expected u8"},
        {"/display_clarity/flash_threshold", -1, false, "invalid value: integer `-1`, expected u8"},
        {"/auto_game_trigger/grace_period_secs", 6.5, false,
         "invalid type: floating point `6.5`, expected u64"},
        {"/boost_config/target_game_pid", 4294967296ull, false,
         "invalid value: integer `4294967296`, expected u32"},
        {"/boost_config/custom_suspend_pids", Json::array({1, -2}), false,
         "invalid value: integer `-2`, expected u32"},
        {"/boost_config/gpu_boost_profile", nullptr, false,
         "invalid type: null, expected enum GpuBoostProfile"},
        {"/boost_config/gpu_boost_profile", "TURBO", false,
         "unknown variant `TURBO`, expected one of `off`, `safe`, `turbo`"},
        {"/boost_config/trim_working_sets", 1, false, "invalid type: integer `1`, expected a boolean"},
        {"/minimize_to_tray", nullptr, false, "invalid type: null, expected a boolean"},
        {"/language", 5, false, "invalid type: integer `5`, expected a string"},
        {"/display_clarity/shadow_lift", "0.3", false, "invalid type: string \"0.3\", expected f32"},
        {"/display_clarity/contrast", 1e39, false, "invalid value: floating point `1e+39`, expected f32"},
        {"/display_clarity", "PRIMARY", false,
         "invalid type: string \"PRIMARY\", expected struct DisplayClarityConfig"},
        {"/boost_config", Json::array({true, true, false, true, true, nullptr}), false,
         "invalid length 6, expected struct BoostConfig with 10 elements"},
        {"/display_clarity", Json::array({false, 0.25, 1.08, 1.0, 0.0, false, 228, "ALL", 1}), false,
         "invalid length 9, expected struct DisplayClarityConfig with 8 elements"},
        {"/auto_game_trigger", Json::array({true, false}), false,
         "invalid length 2, expected struct AutoGameTriggerConfig with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        Json doc = base;
        const Json::json_pointer ptr(c.pointer);
        // Erasing works on the parent: for /boost_config/exclude_voice_apps that is /boost_config,
        // with the last part as the key; for /expert_mode it is the whole document.
        if (c.remove)
            doc[ptr.parent_pointer()].erase(ptr.back());
        else
            doc[ptr] = c.value;
        auto r = read_app_settings(doc);
        ASSERT_FALSE(r);
        // Messages carry no path: a nested missing key is reported by its bare name.
        EXPECT_EQ(r.error(), c.message);
    }
}
