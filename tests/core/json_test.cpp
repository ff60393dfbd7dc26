/*
 * Checks that strict parsing reports bad text as an error value, and that both output forms keep
 * the order in which keys were added.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

using zz::Json;
namespace json = zz::json;

// Names must be unique within one object, not across the document, so seen names have to be
// tracked per nesting level. The error names the repeated field.
TEST(Json, StrictReaderRefusesDuplicateKeysAtAnyDepth) {
    struct Case {
        const char* text;
        const char* error; // nullptr: accepted
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", nullptr},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"outer":{"x":1,"x":1}})", "duplicate field `x`"},
        {R"([{"k":1},{"k":2}])", nullptr}, // same key in sibling objects is fine
        {R"({"a":{"k":1},"b":{"k":2}})", nullptr},
        {R"({"a":[{"z":1,"z":2}]})", "duplicate field `z`"},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse_strict(c.text);
        if (c.error) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        } else {
            EXPECT_TRUE(parsed) << c.text << ": " << parsed.error();
        }
    }
}

// Text after a complete value and bytes that are not UTF-8 are refused too.
TEST(Json, MalformedAndEmptyTextAreErrorsNotCrashes) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,2", "nul", "{\"a\":1}x", "\xFF\xFE"})
        EXPECT_FALSE(json::parse_strict(text)) << text;
}

// The keys are deliberately not alphabetical, so a sorting map would fail here.
TEST(Json, KeysKeepDeclaredOrderInBothForms) {
    Json j;
    j["zeta"] = 1;
    j["alpha"] = {{"y", true}, {"b", nullptr}};
    EXPECT_EQ(json::dump_compact(j), R"({"zeta":1,"alpha":{"y":true,"b":null}})");
    EXPECT_EQ(json::dump_pretty(j),
              "{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"y\": true,\n    \"b\": null\n  }\n}");
}
