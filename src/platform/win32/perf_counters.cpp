/*
 * Wraps the Windows performance data helper so that callers see plain integers and vectors instead
 * of PDH types. A query is opened first, counters are added to it by their English names, each
 * collect call takes a fresh sample, and the formatted array is then read from a counter. Status
 * codes pass through as unsigned numbers, with 0 for success. The caller owns the query and ends
 * the sequence by closing it.
 */
#include "platform/perf_counters.hpp"

#include "platform/win32/util.hpp"

#include <pdh.h>
#include <pdhmsg.h>

namespace zz::platform {
using namespace win32;

std::uint32_t pdh_open_query(PdhQuery& query) {
    PDH_HQUERY q = nullptr;
    const PDH_STATUS status = PdhOpenQueryW(nullptr, 0, &q);
    query = reinterpret_cast<PdhQuery>(q);
    return static_cast<std::uint32_t>(status);
}

// English counter paths work whatever the display language of Windows. On failure the counter is
// set to 0, so no half-made handle reaches the caller.
std::uint32_t pdh_add_english_counter(PdhQuery query, std::string_view path, PdhCounter& counter) {
    PDH_HCOUNTER c = nullptr;
    const PDH_STATUS status =
        PdhAddEnglishCounterW(reinterpret_cast<PDH_HQUERY>(query), wide(path).c_str(), 0, &c);
    counter = status == ERROR_SUCCESS ? reinterpret_cast<PdhCounter>(c) : 0;
    return static_cast<std::uint32_t>(status);
}

std::uint32_t pdh_collect_query_data(PdhQuery query) {
    return static_cast<std::uint32_t>(PdhCollectQueryData(reinterpret_cast<PDH_HQUERY>(query)));
}

void pdh_close_query(PdhQuery query) {
    if (query) PdhCloseQuery(reinterpret_cast<PDH_HQUERY>(query));
}

std::uint32_t pdh_get_formatted_counter_array(PdhCounter counter, std::uint32_t format,
                                              std::vector<PdhItem>& items) {
    items.clear();
    const auto handle = reinterpret_cast<PDH_HCOUNTER>(counter);
    DWORD size = 0;
    DWORD count = 0;
    PDH_STATUS status = PdhGetFormattedCounterArrayW(handle, format, &size, &count, nullptr);
    // With no buffer, PDH_MORE_DATA is the expected answer and carries the needed size. Anything
    // else goes back as it is with an empty list.
    if (static_cast<std::uint32_t>(status) != static_cast<std::uint32_t>(PDH_MORE_DATA) || size == 0)
        return static_cast<std::uint32_t>(status);
    // Instances can appear between the two calls; ask again with the larger size once.
    std::vector<std::uint8_t> buffer;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The block holds the rows and also the name strings that szName points to, so names must
        // be copied out before it is freed.
        buffer.assign(size, 0);
        status = PdhGetFormattedCounterArrayW(handle, format, &size, &count,
                                              reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data()));
        if (static_cast<std::uint32_t>(status) != static_cast<std::uint32_t>(PDH_MORE_DATA)) break;
    }
    if (status != ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    const auto* rows = reinterpret_cast<const PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
    items.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        PdhItem item;
        if (rows[i].szName)
            item.instance.assign(reinterpret_cast<const char16_t*>(rows[i].szName), wcslen(rows[i].szName));
        item.status = rows[i].FmtValue.CStatus;
        // The value is a union: the format flag asked for decides which member was filled.
        if (format & PDH_FMT_LARGE) item.large_value = rows[i].FmtValue.largeValue;
        if (format & PDH_FMT_DOUBLE) item.double_value = rows[i].FmtValue.doubleValue;
        items.push_back(std::move(item));
    }
    return 0;
}

} // namespace zz::platform
