/*
 * Imitates real-time event tracing: sessions and enabled providers live in the simulated machine,
 * handles and consumers in this process. A caller starts a session, enables providers, opens the
 * trace and then blocks in process_trace, which turns scripted present streams and network flows
 * into events for the callback. Stopping the session by name removes it from the machine and wakes
 * the waiting consumers, which then return. The presents follow from a cursor for each stream, so
 * their times do not depend on how often the loop wakes.
 */
#include "platform/trace.hpp"

#include "core/text.hpp"
#include "platform/beep.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zz::sim {

void next_presents(const PresentStream& stream, PresentCursor& cursor, double to, std::vector<double>& out,
                   std::size_t limit) {
    // Zero means no pauses; a negative pause counts as none.
    const double cycle = stream.run_secs > 0 ? stream.run_secs + std::max(stream.pause_secs, 0.0) : 0;
    std::size_t added = 0;
    while (added < limit) {
        if (cycle > 0) {
            // A time that falls into a pause moves to the next run. With 10 s of running and 5 s
            // of pause, 27 lies 12 s into the cycle that began at 15, so the next present is at
            // 30.
            const double start = std::floor(cursor.next_time / cycle) * cycle;
            if (cursor.next_time - start >= stream.run_secs) cursor.next_time = start + cycle;
        }
        // The cursor stays on the present that is not yet due, so the next call goes on from there
        // without losing or repeating one.
        if (cursor.next_time > to) return;
        out.push_back(cursor.next_time);
        ++added;
        // Counted before the stutter test, so with stutter_every 3 the long gaps follow the third
        // and the sixth present, not the first.
        ++cursor.frame;
        double fps = stream.fps;
        if (stream.swing_fps != 0)
            fps += stream.swing_fps * std::sin(2 * std::numbers::pi * cursor.next_time / 8.0);
        // A rate of zero or less falls back to one present a second instead of dividing by zero.
        double step = fps > 0 ? 1.0 / fps : 1.0;
        if (stream.stutter_every > 0 && cursor.frame % stream.stutter_every == 0)
            step = stream.stutter_ms / 1000.0;
        // The smallest step keeps time moving; a stutter of 0 ms would otherwise repeat the same
        // instant.
        cursor.next_time += std::max(step, 1e-6);
    }
}

} // namespace zz::sim

namespace zz::platform {
namespace {

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kAlreadyExists = 183;
constexpr std::uint32_t kNotFound = 4201; // ERROR_WMI_INSTANCE_NOT_FOUND

std::string guid_text(const TraceGuid& g) {
    // The text takes 38 characters and the closing zero.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return buf;
}
// Written as guid_text prints them, upper case and in braces, because entries are compared as
// plain text.
constexpr std::string_view kDxgiProvider = "{CA11C036-0102-4A2D-A6AD-F03CFED5D3C9}";
constexpr std::string_view kKernelNetworkProvider = "{7DD42A49-5329-4832-8DFD-43D979153A88}";

// The send or receive event of the kernel network provider for bytes of a flow,
// with its user data laid out as Windows lays it out.
struct NetEvent {
    std::uint16_t id = 0;
    std::uint32_t pid = 0;
    std::vector<std::uint8_t> data;
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_address(std::vector<std::uint8_t>& out, const std::string& text, bool v6) {
    // An address that cannot be read is replaced by a default one, so the fields after it keep
    // their place.
    const auto a = ip_from_text(text).value_or(IpAddress{});
    out.insert(out.end(), a.bytes.begin(), a.bytes.begin() + (v6 ? 16 : 4));
}
void put_port(std::vector<std::uint8_t>& out, std::uint16_t port) {
    // High byte first, in network order, unlike the numbers from put_u32: port 443 becomes 01 BB.
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

NetEvent net_event(const sim::TrafficFlow& f, bool send, std::uint32_t size) {
    const bool v6 = f.remote.find(':') != std::string::npos;
    NetEvent e;
    // The base tells TCP from UDP, 16 is added for IPv6 and 1 for receiving: a UDP packet received
    // over IPv6 is 42 + 16 + 1 = 59.
    e.id = static_cast<std::uint16_t>((f.udp ? 42 : 10) + (v6 ? 16 : 0) + (send ? 0 : 1));
    e.pid = f.pid;
    put_u32(e.data, f.pid);
    put_u32(e.data, size);
    // The destination comes before the source, so for received bytes the local end is written
    // first.
    const auto& dest = send ? f.remote : f.local;
    const auto& source = send ? f.local : f.remote;
    put_address(e.data, dest, v6);
    put_address(e.data, source, v6);
    put_port(e.data, send ? f.remote_port : f.local_port);
    put_port(e.data, send ? f.local_port : f.remote_port);
    return e;
}

struct Consumer {
    std::string session;
    TraceEventCallback callback = nullptr;
};

// The sessions' handles and consumers of this process.
struct Local {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, std::string> sessions;
    std::map<std::uint64_t, Consumer> consumers;
    // Sessions and consumers draw from one counter, so a handle of one kind is never a valid
    // handle of the other.
    std::uint64_t next = 0x7000;
    std::uint64_t stops = 0; // counts stop requests, so that waiting consumers look again
};
Local& local() {
    // Never freed, so a thread still waiting in process_trace while the program exits keeps a
    // valid mutex.
    static Local* l = new Local();
    return *l;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// 100-ns units since 1601, as the system-time clock of a session counts.
std::int64_t system_time_100ns() {
    constexpr std::int64_t kUnixTo1601 = 116444736000000000;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixTo1601 + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

} // namespace

std::uint32_t stop_trace_session(std::string_view session_name) {
    if (auto code = sim::take_fault("ControlTraceW")) return code;
    bool found = false;
    const std::string name(session_name);
    sim::update([&](sim::Machine& m) {
        auto& t = m.trace;
        found = contains(t.sessions, name);
        std::erase(t.sessions, name);
        // The bar ends the name, so stopping "Game" leaves the providers of "Game2" alone. A new
        // session of the same name starts with none enabled.
        std::erase_if(t.enabled, [&](const std::string& e) { return e.starts_with(name + "|"); });
    });
    auto& l = local();
    {
        std::lock_guard lock(l.mutex);
        // Raised after the machine was changed, so a consumer that wakes finds the session already
        // gone.
        ++l.stops;
    }
    l.changed.notify_all();
    return found ? 0 : kNotFound;
}

Result<std::uint64_t> start_realtime_trace_session(std::string_view session_name) {
    std::uint32_t code = sim::take_fault("StartTraceW");
    const std::string name(session_name);
    if (!code)
        sim::update([&](sim::Machine& m) {
            // Missing rights are reported before a name clash, so a caller without elevation does
            // not learn that the session exists.
            if (!m.elevated)
                code = kAccessDenied;
            else if (contains(m.trace.sessions, name))
                code = kAlreadyExists;
            else
                m.trace.sessions.push_back(name);
        });
    if (code) return fail(os_error_text(code));
    auto& l = local();
    std::lock_guard lock(l.mutex);
    const auto handle = l.next++;
    l.sessions.emplace(handle, name);
    return handle;
}

std::uint32_t enable_trace_provider(std::uint64_t session, const TraceGuid& provider, std::uint8_t,
                                    std::uint64_t, std::uint64_t) {
    if (auto code = sim::take_fault("EnableTraceEx2")) return code;
    std::string name;
    {
        auto& l = local();
        std::lock_guard lock(l.mutex);
        auto it = l.sessions.find(session);
        if (it == l.sessions.end()) return 6; // ERROR_INVALID_HANDLE
        name = it->second;
    }
    std::uint32_t code = 0;
    sim::update([&](sim::Machine& m) {
        // The handle can outlive its session, which may have been stopped by name since.
        if (!contains(m.trace.sessions, name)) {
            code = kNotFound;
            return;
        }
        const auto entry = name + "|" + guid_text(provider);
        if (!contains(m.trace.enabled, entry)) m.trace.enabled.push_back(entry);
    });
    return code;
}

std::uint64_t open_realtime_trace(std::string_view session_name, TraceEventCallback callback) {
    if (sim::take_fault("OpenTraceW")) return kInvalidProcessTraceHandle;
    const std::string name(session_name);
    bool running = false;
    sim::inspect([&](const sim::Machine& m) { running = contains(m.trace.sessions, name); });
    if (!running) return kInvalidProcessTraceHandle;
    auto& l = local();
    std::lock_guard lock(l.mutex);
    const auto handle = l.next++;
    l.consumers.emplace(handle, Consumer{name, callback});
    return handle;
}

std::uint32_t process_trace(std::uint64_t handle) {
    auto& l = local();
    Consumer consumer;
    {
        std::lock_guard lock(l.mutex);
        auto it = l.consumers.find(handle);
        if (it == l.consumers.end()) return 6;
        // A copy lets the callback run without the lock, and close_trace can drop the entry
        // meanwhile.
        consumer = it->second;
    }
    const std::string provider_entry = consumer.session + "|" + std::string(kDxgiProvider);
    const std::string network_entry = consumer.session + "|" + std::string(kKernelNetworkProvider);
    bool network_enabled = false;
    std::vector<sim::TrafficFlow> flows;
    std::vector<std::array<double, 2>> owed; // bytes not yet reported, up and down, per flow
    auto last_wall = std::chrono::steady_clock::now();
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t base_ts = system_time_100ns();
    std::vector<sim::PresentCursor> cursors;
    std::vector<double> times;
    std::vector<std::tuple<double, std::uint32_t, std::uint16_t>> events;
    std::uint64_t seen_stops = 0;
    // What the machine says is read twice a second (and at once after a stop); the
    // events in between come from that copy, delivered in batches as a session's
    // buffers are.
    struct Source {
        sim::PresentStream stream;
        std::vector<std::uint32_t> pids;
    };
    std::vector<Source> sources;
    bool running = true, enabled = false;
    // Set far back so that the first pass reads the machine at once.
    auto last_read = started - std::chrono::hours(1);
    for (;;) {
        bool stopped = false;
        {
            std::unique_lock lock(l.mutex);
            stopped = l.changed.wait_for(lock, std::chrono::milliseconds(100),
                                         [&] { return l.stops != seen_stops; });
            seen_stops = l.stops;
        }
        const auto wall = std::chrono::steady_clock::now();
        if (stopped || wall - last_read >= std::chrono::milliseconds(500)) {
            last_read = wall;
            sim::inspect([&](const sim::Machine& m) {
                running = contains(m.trace.sessions, consumer.session);
                enabled = contains(m.trace.enabled, provider_entry);
                network_enabled = contains(m.trace.enabled, network_entry);
                flows = m.network.traffic;
                const auto& streams = m.trace.present_streams;
                sources.resize(streams.size());
                for (std::size_t i = 0; i < streams.size(); ++i) {
                    sources[i].stream = streams[i];
                    sources[i].pids.clear();
                    // Each running process of that name gets the stream's presents. A suspended
                    // one gets none, while the stream's time goes on.
                    for (const auto& p : m.processes)
                        if (text::iequals_ascii(p.name, streams[i].process) && !p.suspended)
                            sources[i].pids.push_back(p.pid);
                }
            });
        }
        if (!running) return 0;
        const double step = std::chrono::duration<double>(wall - last_wall).count();
        // Moved on even while the network provider is off, so enabling it later does not report
        // the time before as one burst.
        last_wall = wall;
        if (network_enabled) {
            owed.resize(flows.size());
            for (std::size_t i = 0; i < flows.size(); ++i) {
                for (int dir = 0; dir < 2; ++dir) {
                    owed[i][dir] += step * std::max(0.0, dir == 0 ? flows[i].up_bps : flows[i].down_bps);
                    // Only whole bytes are reported and the fraction stays owed: 15 bytes a second
                    // over 0.1 s gives 1 now and leaves 0.5. The cap keeps the number within 32
                    // bits, with the rest left for later passes.
                    const auto size = static_cast<std::uint32_t>(std::min(owed[i][dir], 4.0e9));
                    if (size == 0) continue;
                    owed[i][dir] -= size;
                    const auto e = net_event(flows[i], dir == 0, size);
                    // The record points into e, so its data is valid only during the callback.
                    const TraceEvent record{e.id, e.pid, system_time_100ns(), e.data.data(),
                                            static_cast<std::uint16_t>(e.data.size())};
                    consumer.callback(&record);
                }
            }
        }
        if (!enabled) continue;
        const double now = std::chrono::duration<double>(wall - started).count();
        if (cursors.size() < sources.size()) cursors.resize(sources.size());
        events.clear();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            times.clear();
            // The limit bounds one batch; presents beyond it come in the next pass.
            sim::next_presents(sources[i].stream, cursors[i], now, times, 100000);
            for (const auto pid : sources[i].pids)
                for (double t : times)
                    events.emplace_back(t, pid, sources[i].stream.event_id);
        }
        // Streams are worked out one after another, so sorting brings their events into time order
        // before delivery.
        std::sort(events.begin(), events.end());
        for (const auto& [t, pid, id] : events) {
            const TraceEvent e{id, pid, base_ts + static_cast<std::int64_t>(std::llround(t * 1e7))};
            consumer.callback(&e);
        }
    }
}

void close_trace(std::uint64_t handle) {
    auto& l = local();
    std::lock_guard lock(l.mutex);
    l.consumers.erase(handle);
}

bool beep(std::uint32_t frequency_hz, std::uint32_t duration_ms) {
    sim::update([&](sim::Machine& m) {
        auto& b = m.trace.beeps;
        b.push_back({frequency_hz, duration_ms});
        if (b.size() > 64) b.erase(b.begin());
    });
    // Blocks for the length of the tone, as Beep does on Windows, and only after the state update
    // is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(duration_ms));
    return true;
}

} // namespace zz::platform
