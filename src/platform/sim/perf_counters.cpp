/*
 * Plays the Windows PDH counter functions over the simulated machine. A caller opens a query, adds
 * counters, collects, and then reads each counter's array. Values are taken from the machine
 * during a collect only, so reading returns the last collected state however the machine has
 * changed since. Queries and counters sit in tables of this process under one mutex, outside the
 * machine.
 */
#include "platform/perf_counters.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace zz::platform {
namespace {

constexpr std::uint32_t kPdhInvalidHandle = 0xC0000BBC;
constexpr std::uint32_t kPdhNoObject = 0xC0000BB8;
constexpr std::uint32_t kPdhNoData = 0x800007D5;
constexpr std::uint32_t kPdhInvalidData = 0xC0000BC6;

constexpr std::string_view kProcessDedicated = "\\GPU Process Memory(*)\\Dedicated Usage";
constexpr std::string_view kProcessShared = "\\GPU Process Memory(*)\\Shared Usage";
constexpr std::string_view kAdapterDedicated = "\\GPU Adapter Memory(*)\\Dedicated Usage";
constexpr std::string_view kAdapterShared = "\\GPU Adapter Memory(*)\\Shared Usage";
constexpr std::string_view kEngine3d = "\\GPU Engine(*engtype_3D)\\Utilization Percentage";
constexpr std::string_view kPerformanceLimit = "\\Processor Information(_Total)\\% Performance Limit";

struct Sample {
    std::u16string instance;
    double value = 0;
    std::uint32_t status = 0;
};

// collects tells a counter that has no data yet from one that was collected and had no instances,
// and lets a rate recognise its first sample.
struct Counter {
    PdhQuery query = 0;
    std::string path;
    int collects = 0;
    std::vector<Sample> samples;
};

// PDH handles belong to the process that opened them.
std::mutex g_mutex;
// Each list holds the counters to erase when the query closes. An entry with an empty list is
// still an open query.
std::map<PdhQuery, std::vector<PdhCounter>> g_queries;
std::map<PdhCounter, Counter> g_counters;
// Queries and counters draw on the same sequence, so a query handle passed as a counter is not
// found and gives kPdhInvalidHandle.
std::uintptr_t g_next = 0x5000;

bool is_rate_counter(std::string_view path) {
    return path == kEngine3d;
}

// What the counter reports on the machine right now.
std::vector<Sample> current_samples(const sim::Machine& m, std::string_view path) {
    std::vector<Sample> out;
    auto add = [&](const std::string& instance, double value) {
        out.push_back({text::utf8_to_utf16(instance), value, 0});
    };
    const bool process_dedicated = path == kProcessDedicated, process_shared = path == kProcessShared;
    if (process_dedicated || process_shared || path == kEngine3d) {
        // One sample for each adapter a process uses, and none for a process without GPU use. Pid
        // 1234 gives "pid_1234_luid_", the luid and "_phys_0"; the 3D counter appends
        // "_eng_0_engtype_3D".
        for (const auto& p : m.processes)
            for (const auto& use : p.gpu) {
                const auto base = "pid_" + std::to_string(p.pid) + "_luid_" + use.luid + "_phys_0";
                if (process_dedicated)
                    add(base, static_cast<double>(use.dedicated_bytes));
                else if (process_shared)
                    add(base, static_cast<double>(use.shared_bytes));
                else
                    add(base + "_eng_0_engtype_3D", use.engine_3d_pct);
            }
    }
    if (path == kAdapterDedicated || path == kAdapterShared) {
        for (const auto& a : m.hardware.adapters) {
            const auto luid = sim::luid_text(a.luid_high, a.luid_low);
            // The adapter's figure is the sum over the processes whose luid text matches: uses of
            // 100 and 50 bytes report 150. An adapter nobody uses reports 0 and is not left out.
            double sum = 0;
            for (const auto& p : m.processes)
                for (const auto& use : p.gpu)
                    if (use.luid == luid)
                        sum += static_cast<double>(path == kAdapterDedicated ? use.dedicated_bytes
                                                                             : use.shared_bytes);
            add("luid_" + luid + "_phys_0", sum);
        }
    }
    if (path == kPerformanceLimit) add("_Total", m.hardware.counters.performance_limit_pct);
    // These come on top of the computed instances and bring their own status. For a path not
    // handled above they are the only samples.
    if (auto it = m.hardware.counters.extra_instances.find(std::string(path));
        it != m.hardware.counters.extra_instances.end())
        for (const auto& i : it->second)
            out.push_back({text::utf8_to_utf16(i.instance), i.value, i.status});
    return out;
}

} // namespace

std::uint32_t pdh_open_query(PdhQuery& query) {
    // Cleared first, so a failed open leaves the caller with a zero handle.
    query = 0;
    if (auto fault = sim::take_fault("PdhOpenQueryW")) return fault;
    std::lock_guard lock(g_mutex);
    query = g_next++;
    g_queries[query];
    return 0;
}

std::uint32_t pdh_add_english_counter(PdhQuery query, std::string_view path, PdhCounter& counter) {
    counter = 0;
    if (auto fault = sim::take_fault("PdhAddEnglishCounterW")) return fault;
    bool available = false;
    // The machine is read before g_mutex is taken. pdh_collect_query_data takes the mutex inside
    // inspect, so nesting the two the other way round here would risk a lock-order deadlock.
    sim::inspect([&](const sim::Machine& m) {
        const auto& list = m.hardware.counters.available;
        available = std::find(list.begin(), list.end(), path) != list.end();
    });
    std::lock_guard lock(g_mutex);
    auto q = g_queries.find(query);
    // An unknown query is reported ahead of an unavailable counter.
    if (q == g_queries.end()) return kPdhInvalidHandle;
    if (!available) return kPdhNoObject;
    counter = g_next++;
    q->second.push_back(counter);
    g_counters[counter] = Counter{query, std::string(path), 0, {}};
    return 0;
}

std::uint32_t pdh_collect_query_data(PdhQuery query) {
    if (auto fault = sim::take_fault("PdhCollectQueryData")) return fault;
    std::vector<PdhCounter> handles;
    {
        std::lock_guard lock(g_mutex);
        auto q = g_queries.find(query);
        if (q == g_queries.end()) return kPdhInvalidHandle;
        // Copied so that the mutex can be released; the inspect callback below locks it again, and
        // std::mutex is not recursive.
        handles = q->second;
    }
    std::map<PdhCounter, std::vector<Sample>> fresh;
    sim::inspect([&](const sim::Machine& m) {
        std::lock_guard lock(g_mutex);
        for (auto h : handles)
            if (auto c = g_counters.find(h); c != g_counters.end())
                fresh[h] = current_samples(m, c->second.path);
    });
    std::lock_guard lock(g_mutex);
    for (auto& [h, samples] : fresh) {
        // The mutex was free between sampling and here, so the query may have been closed
        // meanwhile. Its samples are then dropped and the counter is not recreated.
        auto c = g_counters.find(h);
        if (c == g_counters.end()) continue;
        // Raised before the test below: the first collect makes it 1 and marks the 3D samples
        // kPdhInvalidData, and the second makes it 2 and keeps their own status.
        c->second.collects++;
        // A rate needs two samples before it has a value.
        if (is_rate_counter(c->second.path) && c->second.collects < 2)
            for (auto& s : samples)
                s.status = kPdhInvalidData;
        c->second.samples = std::move(samples);
    }
    return 0;
}

// The counters go with their query, so their handles become invalid too. Closing an unknown or
// already closed query does nothing.
void pdh_close_query(PdhQuery query) {
    std::lock_guard lock(g_mutex);
    auto q = g_queries.find(query);
    if (q == g_queries.end()) return;
    for (auto h : q->second)
        g_counters.erase(h);
    g_queries.erase(q);
}

std::uint32_t pdh_get_formatted_counter_array(PdhCounter counter, std::uint32_t format,
                                              std::vector<PdhItem>& items) {
    items.clear();
    if (auto fault = sim::take_fault("PdhGetFormattedCounterArrayW")) return fault;
    std::lock_guard lock(g_mutex);
    auto c = g_counters.find(counter);
    if (c == g_counters.end()) return kPdhInvalidHandle;
    // Reading before the first collect is an error, whereas a collect that found no instances
    // gives success and an empty list.
    if (c->second.collects == 0) return kPdhNoData;
    items.reserve(c->second.samples.size());
    for (const auto& s : c->second.samples) {
        PdhItem item;
        item.instance = s.instance;
        item.status = s.status;
        // format is a set of bits, so both values can be asked for at once. llround rounds halves
        // away from zero: 2.5 becomes 3. Items with a bad status are returned as well, so callers
        // check each one.
        if (format & kPdhFmtLarge) item.large_value = static_cast<std::int64_t>(std::llround(s.value));
        if (format & kPdhFmtDouble) item.double_value = s.value;
        items.push_back(std::move(item));
    }
    return 0;
}

} // namespace zz::platform
