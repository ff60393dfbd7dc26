/*
 * Turns system clock time points into text: UTC in RFC 3339 form, and local time as digit stamps.
 * The UTC functions all end in rfc3339_utc, which does the calendar arithmetic itself; the local
 * ones share local_stamp and differ only in the separator they pass.
 */
#include "core/time.hpp"

#include <ctime>
#include <fmt/format.h>
#include <string_view>

namespace zz::timefmt {
namespace {

std::tm local_tm(std::time_t secs) {
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    return tm;
}

std::string local_stamp(Clock::time_point t, std::string_view between_date_and_time) {
    const std::tm tm = local_tm(Clock::to_time_t(t));
    return fmt::format("{:04}{:02}{:02}{}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       between_date_and_time, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

} // namespace

std::string rfc3339_utc(Clock::time_point t, int fraction_digits) {
    using namespace std::chrono;
    const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto ns = ns_total % 1'000'000'000;
    // Integer division truncates toward zero, so a time before 1970 leaves a negative remainder.
    // Borrowing one second repairs it: half a second before the epoch gives secs 0 and ns
    // -500000000, then secs -1 and ns 500000000, which prints as 1969-12-31T23:59:59.5.
    if (ns < 0) {
        ns += 1'000'000'000;
        --secs;
    }
    // Civil calendar arithmetic, so times before 1970 work where gmtime does not.
    const sys_seconds whole{seconds{secs}};
    const auto day = floor<days>(whole);
    const year_month_day ymd{day};
    const hh_mm_ss hms{whole - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (fraction_digits > 0) {
        // Padding to nine digits keeps the leading zeros: 5 ms is "005000000", and three digits of
        // it give "005". Further digits are cut off, not rounded.
        const std::string frac = fmt::format("{:09}", ns);
        out += '.';
        out += frac.substr(0, static_cast<std::size_t>(std::min(fraction_digits, 9)));
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339(int fraction_digits) {
    return rfc3339_utc(Clock::now(), fraction_digits);
}

std::string rfc3339_utc_exact(Clock::time_point t) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count() % 1'000'000'000;
    if (ns < 0) ns += 1'000'000'000;
    // For example 250000000 ns takes 3 digits, 1000 ns takes 6 and 100 ns takes 9.
    const int digits = ns == 0 ? 0 : ns % 1'000'000 == 0 ? 3 : ns % 1'000 == 0 ? 6 : 9;
    return rfc3339_utc(t, digits);
}

std::string now_rfc3339_precise() {
    using namespace std::chrono;
    using ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return rfc3339_utc_exact(time_point_cast<Clock::duration>(floor<ticks>(Clock::now())));
}

std::string file_stamp(Clock::time_point t) {
    return local_stamp(t, "_");
}

std::string compact_stamp(Clock::time_point t) {
    return local_stamp(t, "");
}

} // namespace zz::timefmt
