/*
 * Pins the text form of timestamps: the fixed +00:00 offset, the number of fraction digits, and
 * the shape of the file stamp.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

using namespace std::chrono;
using zz::timefmt::rfc3339_utc;

TEST(Time, Rfc3339UsesPlusZeroOffsetAndChosenFraction) {
    const auto t = sys_days{2026y / 12 / 21} + 14h + 5min + 9s + 123456789ns;
    const auto tp = time_point_cast<system_clock::duration>(t);
    EXPECT_EQ(rfc3339_utc(tp, 0), "2026-12-21T14:05:09+00:00");
    EXPECT_EQ(rfc3339_utc(tp, 3), "2026-12-21T14:05:09.123+00:00");
    // Before 1970 the fraction still counts forward from the whole second.
    const auto early =
        time_point_cast<system_clock::duration>(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms);
    // This instant is -0.5 s from the epoch. Cutting towards zero would give 00:00:00 of 1970, so
    // the whole second has to be rounded down.
    EXPECT_EQ(rfc3339_utc(early, 3), "1969-12-31T23:59:59.500+00:00");
}

TEST(Time, FileStampShape) {
    const auto s = zz::timefmt::file_stamp(system_clock::now());
    ASSERT_EQ(s.size(), 15u);
    EXPECT_EQ(s[8], '_');
}
