#pragma once
#include <chrono>
#include <string>

namespace zz::timefmt {

using Clock = std::chrono::system_clock;

// RFC 3339 in UTC with "+00:00", never "Z". fraction_digits: 0, 3, 6 or 9.
std::string rfc3339_utc(Clock::time_point t, int fraction_digits = 9);
std::string now_rfc3339(int fraction_digits = 9);
// The fraction as the shortest of 3, 6 or 9 digits that shows the value exactly,
// none when it is zero.
std::string rfc3339_utc_exact(Clock::time_point t);
// Now from the precise system clock in 100 ns steps (the Windows clock's), written
// with rfc3339_utc_exact.
std::string now_rfc3339_precise();
// "%Y%m%d_%H%M%S" in local time, for file names.
std::string file_stamp(Clock::time_point t);
// "%Y%m%d%H%M%S" in local time (fourteen digits).
std::string compact_stamp(Clock::time_point t);

} // namespace zz::timefmt
