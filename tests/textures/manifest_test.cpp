/*
 * Checks how a backup session manifest is written to JSON and read back. One filled-in sample
 * feeds nearly all tests, which serialize it, change the JSON or its text in one place and look at
 * the reader's result or error. The reader is strict about missing, doubled and mistyped fields
 * but lets unknown keys pass, and it accepts an array of values in place of an object.
 */
#include "textures/manifest.hpp"

#include <gtest/gtest.h>

namespace zz::textures {
namespace {

// The figures agree with each other: 100 bytes before less 40 after gives 60 saved, or 60 percent.
// The umlaut, the multiplication sign and the arrow test UTF-8, and the SSIM with 16 decimals
// shows whether a double survives the round trip.
BackupSessionManifest sample() {
    BackupSessionManifest m;
    m.session_id = "session_20250131_142501";
    m.created_at_iso = "2025-01-31T14:25:09+00:00";
    m.target_folder = "D:\\Spiele\\Mod Müller";
    m.preset = TexturePreset::HandheldPotato;
    m.files_optimized = 1;
    m.files_skipped = 3;
    m.total_vram_before_bytes = 100;
    m.total_vram_after_bytes = 40;
    m.vram_saved_bytes = 60;
    m.vram_saved_pct = 60.0;
    m.avg_ssim = 0.9712345678901234;
    m.duration_ms = 812;
    OptimizedTextureRecord r;
    r.original_path = "D:\\Spiele\\Mod Müller\\a\\b.dds";
    r.relative_path = "a\\b.dds";
    r.backup_rel_path = "a__b.dds";
    r.original_sha256 = std::string(64, 'a');
    r.optimized_sha256 = std::string(64, 'b');
    r.original_dims = "4096×4096 (1m)";
    r.new_dims = "2048×2048 (12m)";
    r.original_format = "RGBA8 (Unkomprimiert)";
    r.new_format = "BC7 UNorm";
    r.original_vram_bytes = 100;
    r.new_vram_bytes = 40;
    r.measured_ssim = 0.9712345678901234;
    r.action_taken = "RGBA8 (Unkomprimiert) → BC7 UNorm";
    m.records.push_back(r);
    return m;
}

// A separator becomes two underscores, so the mapping is not one to one: `a\b.dds` and a file
// really named `a__b.dds` end up with the same backup name.
TEST(TextureManifest, BackupNamesFlattenEverySeparator) {
    EXPECT_EQ(backup_file_name("a\\b:c/d.dds"), "a__b__c__d.dds");
    EXPECT_EQ(backup_file_name("textures\\ui\\icon.dds"), "textures__ui__icon.dds");
}

TEST(TextureManifest, RoundTripsThroughPrettyAndCompactJson) {
    const auto m = sample();
    const auto pretty = serialize_backup_session_manifest_pretty(m);
    ASSERT_TRUE(pretty);
    EXPECT_NE(pretty->find("\n  \"session_id\": \"session_20250131_142501\",\n"), std::string::npos);
    EXPECT_NE(pretty->find("4096×4096 (1m)"), std::string::npos);
    for (const auto& text : {*pretty, *serialize_backup_session_manifest(m)}) {
        const auto back = read_backup_manifest(text);
        ASSERT_TRUE(back) << back.error();
        // The JSON forms are compared rather than the structs, so a field lost on reading shows up
        // as a difference.
        EXPECT_EQ(to_json_value(*back), to_json_value(m));
    }
}

TEST(TextureManifest, ReadingRules) {
    auto j = to_json_value(sample());
    j.erase("restored");
    EXPECT_EQ(read_backup_manifest(json::dump_compact(j)).error(), "missing field `restored`");

    auto text = json::dump_compact(to_json_value(sample()));
    // A JSON object cannot hold a key twice, so the second `records` is put into the text itself,
    // just before the closing brace.
    text.insert(text.size() - 1, ",\"records\":[]");
    EXPECT_EQ(read_backup_manifest(text).error(), "duplicate field `records`");

    auto extra = to_json_value(sample());
    // Unknown keys are ignored, which keeps a manifest with additional fields readable.
    extra["future_key"] = {1, 2};
    EXPECT_TRUE(read_backup_manifest(json::dump_compact(extra)));

    auto preset = to_json_value(sample());
    preset["preset"] = "invisible";
    EXPECT_NE(read_backup_manifest(json::dump_compact(preset)).error().find("unknown variant `invisible`"),
              std::string::npos);
    preset["preset"] = "Rescue8GB";
    EXPECT_EQ(read_backup_manifest(json::dump_compact(preset))->preset, TexturePreset::Rescue8GB);

    auto negative = to_json_value(sample());
    negative["duration_ms"] = -1;
    EXPECT_FALSE(read_backup_manifest(json::dump_compact(negative)));

    // An array is a legal shape, so `[1]` fails on its content, while a plain string fails on its
    // type. Both messages name the struct.
    EXPECT_NE(read_backup_manifest("[1]").error().find("BackupSessionManifest"), std::string::npos);
    EXPECT_NE(read_backup_manifest("\"text\"").error().find("struct BackupSessionManifest"),
              std::string::npos);
    auto bad_record = to_json_value(sample());
    bad_record["records"][0] = 5;
    EXPECT_NE(
        read_backup_manifest(json::dump_compact(bad_record)).error().find("struct OptimizedTextureRecord"),
        std::string::npos);

    // The positional form: the values in key order.
    Json array = Json::array();
    const auto whole = to_json_value(sample());
    // This relies on items() walking the keys in the order in which the positional reader expects
    // the fields. A Json type that sorted its keys would put values in the wrong places.
    for (const auto& [k, v] : whole.items()) {
        if (k != "records") {
            array.push_back(v);
            continue;
        }
        Json records = Json::array();
        for (const auto& rec : v) {
            // Records are turned into arrays as well, so the positional form is tested at both
            // levels.
            Json values = Json::array();
            for (const auto& [_, field] : rec.items())
                values.push_back(field);
            records.push_back(values);
        }
        array.push_back(records);
    }
    const auto positional = read_backup_manifest(json::dump_compact(array));
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(to_json_value(*positional), to_json_value(sample()));
}

TEST(TextureManifest, NonFiniteFloatsAreWrittenAsNull) {
    auto m = sample();
    // JSON has no NaN. The key stays in the object with null as its value.
    m.vram_saved_pct = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(to_json_value(m)["vram_saved_pct"].is_null());
}

} // namespace
} // namespace zz::textures
