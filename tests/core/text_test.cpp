#include "core/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>

using namespace zz::text;

TEST(Text, Utf16RoundTripAndIllFormed) {
    EXPECT_EQ(utf16_to_utf8(u"Grüße 🎮"), "Grüße 🎮");
    EXPECT_EQ(utf8_to_utf16("Grüße 🎮"), u"Grüße 🎮");
    const char16_t lone[] = {u'A', 0xD800, u'B', 0};
    EXPECT_EQ(utf16_to_utf8(lone), "A\xEF\xBF\xBD"
                                   "B");
    EXPECT_EQ(sanitize_utf8("a\xC3"), "a\xEF\xBF\xBD");
    EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD"); // encoded surrogate
}

TEST(TextPaths, PathsBecomeTextAndBackByCharacter) {
    for (const char* name : {"J\xC3\xBCrgen", "\xE5\xA4\xAA\xE9\x83\x8E", "Ann\xF0\x9D\x90\x80", "plain"}) {
        const auto path = path_from_utf8(std::string("Users/") + name);
        EXPECT_EQ(path_utf8(path), std::string("Users/") + name);
        EXPECT_EQ(path_utf8(path.filename()), name);
    }
    // A name that is not valid Unicode is shown with U+FFFD instead of failing (the
    // Windows form, an unpaired surrogate, is tested under wine).
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        EXPECT_EQ(path_utf8(std::filesystem::path("a\xFF"
                                                  "b")),
                  "a\xEF\xBF\xBD"
                  "b");
    }
}
