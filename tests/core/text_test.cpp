#include "core/text.hpp"

#include <gtest/gtest.h>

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
