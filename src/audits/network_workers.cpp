/*
 * Counts network bytes per process and connection from a kernel trace, measures echo times to the
 * internet and the router, and looks up host names, in detached threads that share one
 * NetworkStore. The trace callback finds the store through a global pointer, decodes the raw event
 * and adds its size under the store's mutex. Since the trace thread blocks while events flow, a
 * separate watcher stops the session by name once last_request is too old; the ping loop checks
 * that age itself. Workers report their end through flags and a count in the store, so the store
 * has to outlive them.
 */
#include "audits/network_workers.hpp"

#include "audits/ping.hpp"
#include "core/text.hpp"
#include "platform/icmp.hpp"
#include "platform/net.hpp"
#include "platform/threads.hpp"
#include "platform/tools.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <thread>

namespace zz::audits {
namespace {

// The store the running trace counts into (one session of that name at a time).
std::atomic<NetworkStore*> g_trace_store{nullptr};

// The acquire load pairs with the release store in run_net_etw_session, so the callback sees the
// store as it was before publication. Events that find no store are ignored.
void on_net_etw_event(const platform::TraceEvent* event) {
    if (auto* store = g_trace_store.load(std::memory_order_acquire)) count_net_event(*store, event);
}

// Decides how an event is read: v6 sets the payload layout, udp becomes part of the connection
// key, and send picks the byte counter.
struct EventKind {
    bool udp = false;
    bool v6 = false;
    bool send = false;
};

// The ids follow a pattern: 16 more means IPv6 (10 and 26), 32 more means UDP (10 and 42). Other
// ids yield none, and count_net_event drops them.
std::optional<EventKind> event_kind(std::uint16_t id) {
    switch (id) {
    case 10:
        return EventKind{false, false, true};
    case 11:
        return EventKind{false, false, false};
    case 26:
        return EventKind{false, true, true};
    case 27:
        return EventKind{false, true, false};
    case 42:
        return EventKind{true, false, true};
    case 43:
        return EventKind{true, false, false};
    case 58:
        return EventKind{true, true, true};
    case 59:
        return EventKind{true, true, false};
    default:
        return std::nullopt;
    }
}

// Reading byte by byte needs no alignment of the payload. Each byte is widened before its shift,
// so that the top one cannot land in the sign bit of an int.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Ports lie high byte first: 0x01 0xBB gives 443.
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
platform::IpAddress address_at(const std::uint8_t* p, bool v6) {
    platform::IpAddress a;
    a.v6 = v6;
    std::copy(p, p + (v6 ? 16 : 4), a.bytes.begin());
    return a;
}

bool is_loopback(const platform::IpAddress& a) {
    if (!a.v6) return a.bytes[0] == 127;
    for (std::size_t i = 0; i < 15; ++i)
        if (a.bytes[i] != 0) return false;
    return a.bytes[15] == 1;
}

// Takes the store's mutex, so a caller must not hold it already.
MonoClock::duration since_last_request(NetworkStore& store) {
    std::lock_guard lock(store.mutex);
    return MonoClock::now() - store.state.last_request;
}

bool idle(NetworkStore& store) {
    return since_last_request(store) > store.times.idle_limit;
}

// Stopping the session is what makes the blocked process_trace in run_net_etw_session return. The
// age is checked once a period, so the trace can outlive the idle limit by about one period.
void net_monitor_idle_watch(NetworkStore& store) {
    for (;;) {
        std::this_thread::sleep_for(store.times.idle_watch_period);
        if (idle(store)) break;
    }
    stop_net_etw_session();
}

// The count goes up before the thread exists; otherwise wait_for_network_workers could see zero
// while a worker is just starting. If no thread starts, the body never runs and the count is taken
// back.
template <class F> void detached(NetworkStore& store, F body) {
    ++store.lookups_running;
    auto thread = threads::spawn("", threads::kDefaultStack, [&store, body = std::move(body)]() mutable {
        body();
        --store.lookups_running;
    });
    if (thread)
        thread->detach();
    else
        --store.lookups_running;
}

} // namespace

// IPv6 addresses other than ::1 are reported as not local; count_net_event then falls back on the
// event's direction.
bool is_local_address(OwnAddresses& own, const platform::IpAddress& address) {
    if (is_loopback(address)) return true;
    if (address.v6) return false;
    std::shared_lock lock(own.mutex);
    return own.v4.contains(address.v4_bytes());
}

void count_net_event(NetworkStore& store, const platform::TraceEvent* event) {
    if (!event) return;
    const auto kind = event_kind(event->event_id);
    if (!kind) return;
    // The minimum is the end of the last field read: 4 bytes pid, 4 size, two addresses and two
    // 2-byte ports, so 8 + 8 + 4 = 20 for IPv4 and 8 + 32 + 4 = 44 for IPv6.
    const std::size_t minimum = kind->v6 ? 44 : 20;
    if (!event->user_data || event->user_data_length < minimum) return;
    const std::uint8_t* d = event->user_data;
    const std::uint32_t pid = le32(d);
    const std::uint32_t size = le32(d + 4);
    const auto destination = address_at(d + 8, kind->v6);
    const auto source = address_at(d + (kind->v6 ? 24 : 12), kind->v6);
    const std::uint16_t destination_port = be16(d + (kind->v6 ? 40 : 16));
    const std::uint16_t source_port = be16(d + (kind->v6 ? 42 : 18));

    const bool destination_local = is_local_address(store.own, destination);
    const bool source_local = is_local_address(store.own, source);
    // When exactly one end is local, the other is the remote one, whatever the direction says: a
    // receive event with a local source still takes its destination as remote. When both or
    // neither are local, the direction decides.
    bool remote_is_destination = kind->send;
    if (destination_local != source_local) remote_is_destination = source_local;
    const auto& remote = remote_is_destination ? destination : source;
    const std::uint16_t remote_port = remote_is_destination ? destination_port : source_port;
    if (is_loopback(remote)) return;

    // Waiting for the mutex here would hold up the delivery of the events behind this one.
    std::unique_lock lock(store.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return; // a snapshot holds the state: this event is lost
    auto& s = store.state;
    (kind->send ? s.upload_bytes : s.download_bytes)[pid] += size;
    s.connection_bytes[NetworkConnectionKey{pid, remote, remote_port, kind->udp}] += size;
}

void stop_net_etw_session() {
    (void)platform::stop_trace_session(kNetSessionName);
}

// Blocks in process_trace for the life of the session. Every way out clears net_etw_started, so
// that a later start is possible.
void run_net_etw_session(NetworkStore& store) {
    stop_net_etw_session(); // a session of this name left by an earlier run
    auto session = platform::start_realtime_trace_session(kNetSessionName);
    if (!session || platform::enable_trace_provider(*session, kKernelNetworkProvider, 4,
                                                    kKernelNetworkKeywords, 0) != 0) {
        // The session may already exist when only enabling the provider failed, so it is removed
        // by name here too.
        stop_net_etw_session();
        store.net_etw_started.store(false);
        return;
    }
    // Has to start before process_trace blocks, because this thread cannot end the session while
    // it waits there.
    detached(store, [&store] { net_monitor_idle_watch(store); });
    // Published before the trace is opened, so that the first event already finds its store.
    g_trace_store.store(&store, std::memory_order_release);
    const auto handle = platform::open_realtime_trace(kNetSessionName, &on_net_etw_event);
    if (handle == platform::kInvalidProcessTraceHandle) {
        stop_net_etw_session();
    } else {
        {
            // Totals and previous samples are cleared together, so that no rate compares this
            // session with an older one. The lock ends with this block; held during process_trace,
            // it would make count_net_event drop its events.
            std::lock_guard lock(store.mutex);
            auto& s = store.state;
            s.rates_available = true;
            s.upload_bytes.clear();
            s.download_bytes.clear();
            s.connection_bytes.clear();
            s.previous_upload_bytes.clear();
            s.previous_download_bytes.clear();
            s.previous_connection_bytes.clear();
            s.last_rate_sample = MonoClock::now();
        }
        (void)platform::process_trace(handle);
        platform::close_trace(handle);
    }
    {
        std::lock_guard lock(store.mutex);
        store.state.rates_available = false;
    }
    // The last access to the store in this function, since a waiter takes the cleared flag as the
    // end of this worker.
    store.net_etw_started.store(false);
}

void push_ping(PingHistory& history, std::optional<double> ms) {
    history.push_back(ms);
    if (history.size() > kPingHistoryLength)
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kPingHistoryLength));
}

// Works without the mutex while echoes are under way and takes it just to append, so a slow reply
// does not block readers of the state.
void ping_monitor_loop(NetworkStore& store) {
    auto handle = platform::icmp_open();
    if (!handle.valid()) {
        store.ping_monitor_started.store(false);
        return;
    }
    const auto timeout = store.times.ping_timeout_ms;
    while (!idle(store)) {
        const auto started = MonoClock::now();
        const auto internet = icmp_echo(handle, kInternetProbeAddress, timeout);
        std::optional<double> router;
        // The route is asked for in each pass, so a change of network is picked up. An all-zero
        // next hop names no gateway, and the router then counts as unanswered.
        const auto hop = platform::best_route_next_hop(kInternetProbeAddress);
        if (hop && *hop != std::array<std::uint8_t, 4>{}) router = icmp_echo(handle, *hop, timeout);
        {
            std::lock_guard lock(store.mutex);
            // Both histories get an entry in each pass, even an empty one, so equal positions from
            // the end belong to the same pass.
            push_ping(store.state.internet_ping_history, internet);
            push_ping(store.state.router_ping_history, router);
        }
        // The echoes count towards the period: with a period of 2 s and 0.3 s spent, it sleeps 1.7
        // s. A pass longer than the period is followed by the next at once.
        const auto spent = MonoClock::now() - started;
        if (spent < store.times.ping_period) std::this_thread::sleep_for(store.times.ping_period - spent);
    }
    handle = {};
    store.ping_monitor_started.store(false);
}

std::optional<std::string> parse_nslookup_name(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const auto line = text::trim_unicode_space(output.substr(start, end - start));
        // For a last line without a newline this becomes size + 1, which ends the loop.
        start = end + 1;
        if (line.size() < 5) continue;
        std::string_view found;
        if (line.starts_with("Name:"))
            found = line.substr(5);
        else if (line.size() > 5 && line.starts_with("name ="))
            found = line.substr(6);
        else
            continue;
        std::string name(text::trim_unicode_space(found));
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        // The first matching line decides: an empty name ends the search instead of moving on to
        // later lines.
        if (name.empty()) return std::nullopt;
        // A name is shown as it stands; one with control characters is no name.
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

// The tool runs without the mutex, which is taken only to store the name. A failed run or an
// answer without a name leaves the cache untouched.
void reverse_dns_lookup(NetworkStore& store, const platform::IpAddress& address) {
    auto command =
        shell::system32_tool("nslookup.exe", {"-timeout=1", "-retry=1", platform::ip_to_text(address)});
    command.time_limit = std::chrono::seconds(10);
    auto out = platform::run_tool(command);
    if (!out) return;
    auto name = parse_nslookup_name(out->stdout_text);
    if (!name) return;
    std::lock_guard lock(store.mutex);
    store.state.host_names[address] = std::move(*name);
}

// If no thread starts, the flag is cleared here, as no worker will do it and
// wait_for_network_workers would run into its limit.
void start_net_etw_thread(NetworkStore& store) {
    auto thread = threads::spawn("", threads::kDefaultStack, [&store] { run_net_etw_session(store); });
    if (thread)
        thread->detach();
    else
        store.net_etw_started.store(false);
}

void start_ping_monitor_thread(NetworkStore& store) {
    auto thread = threads::spawn("", threads::kDefaultStack, [&store] { ping_monitor_loop(store); });
    if (thread)
        thread->detach();
    else
        store.ping_monitor_started.store(false);
}

// One thread takes the addresses in turn and counts as a single running lookup, so a long list can
// keep it busy for up to about ten seconds per address.
void start_reverse_dns_thread(NetworkStore& store, std::vector<platform::IpAddress> addresses) {
    detached(store, [&store, addresses = std::move(addresses)] {
        for (const auto& a : addresses)
            reverse_dns_lookup(store, a);
    });
}

void stop_network_monitor(NetworkStore& store) {
    {
        std::lock_guard lock(store.mutex);
        // Backdated past the limit by a second because idle() asks for strictly more than the
        // limit; the ping loop then ends at its next check.
        store.state.last_request = MonoClock::now() - store.times.idle_limit - std::chrono::seconds(1);
    }
    stop_net_etw_session();
}

// The flags are read before the clock, so a limit of zero still reports the present state. The
// idle watcher counts among lookups_running and notices a stop only after its sleep, so the limit
// should cover one idle_watch_period.
bool wait_for_network_workers(NetworkStore& store, std::chrono::milliseconds limit) {
    const auto until = MonoClock::now() + limit;
    while (store.net_etw_started.load() || store.ping_monitor_started.load() ||
           store.lookups_running.load() > 0) {
        if (MonoClock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace zz::audits
