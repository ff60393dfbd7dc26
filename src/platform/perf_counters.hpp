#pragma once
// PDH performance counters. Status codes are PDH's own; 0 is success.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

using PdhQuery = std::uintptr_t;
using PdhCounter = std::uintptr_t;

inline constexpr std::uint32_t kPdhFmtDouble = 0x200;
inline constexpr std::uint32_t kPdhFmtLarge = 0x400;

// PdhOpenQueryW with no data source.
std::uint32_t pdh_open_query(PdhQuery& query);
// PdhAddEnglishCounterW: the path is the English one whatever the display language.
std::uint32_t pdh_add_english_counter(PdhQuery query, std::string_view path, PdhCounter& counter);
std::uint32_t pdh_collect_query_data(PdhQuery query);
void pdh_close_query(PdhQuery query);

struct PdhItem {
    std::u16string instance;  // as PDH returns it, possibly ill-formed
    std::uint32_t status = 0; // the item's CStatus
    std::int64_t large_value = 0;
    double double_value = 0;
};

// PdhGetFormattedCounterArrayW in the given format (size query first, then the
// buffer); the status of the call that failed, else 0.
std::uint32_t pdh_get_formatted_counter_array(PdhCounter counter, std::uint32_t format,
                                              std::vector<PdhItem>& items);

} // namespace zz::platform
