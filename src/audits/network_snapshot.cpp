#include "audits/network_snapshot.hpp"

#include "audits/network_workers.hpp"
#include "core/text.hpp"
#include "games/game_detection.hpp"
#include "optimizer/process_guard.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace zz::audits {
namespace {

using platform::IpAddress;

Json optional_text(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

Json history_json(const PingHistory& h) {
    Json out = Json::array();
    for (const auto& v : h)
        out.push_back(v ? Json(*v) : Json(nullptr));
    return out;
}

bool unspecified(const IpAddress& a) {
    const std::size_t n = a.v6 ? 16 : 4;
    return std::all_of(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                       [](std::uint8_t b) { return b == 0; });
}

bool loopback(const IpAddress& a) {
    if (!a.v6) return a.bytes[0] == 127;
    IpAddress one;
    one.v6 = true;
    one.bytes[15] = 1;
    return a == one;
}

struct Connection {
    std::uint32_t pid = 0;
    IpAddress remote;
    std::uint16_t remote_port = 0;
    bool incoming = false;
};

// What the tables say, read before the state is locked.
struct Tables {
    std::vector<platform::TcpOwnerRow> tcp; // IPv4 rows first, then IPv6
    std::map<std::uint32_t, std::vector<std::uint16_t>> listening;
    std::vector<Connection> connections;
    std::map<std::uint32_t, std::uint32_t> udp_sockets;
};

Tables read_tables(OwnAddresses& own) {
    Tables t;
    for (bool v6 : {false, true})
        if (auto rows = platform::tcp_owner_table(v6, kTableExtraBytes))
            t.tcp.insert(t.tcp.end(), rows->begin(), rows->end());
    {
        std::unique_lock lock(own.mutex);
        for (const auto& r : t.tcp)
            if (!r.local.v6 && !unspecified(r.local) && r.local.bytes[0] != 127)
                own.v4.insert(r.local.v4_bytes());
    }
    for (const auto& r : t.tcp)
        if (r.state == platform::kTcpStateListen) t.listening[r.pid].push_back(r.local_port);
    for (const auto& r : t.tcp) {
        if (r.state != platform::kTcpStateEstablished || unspecified(r.remote) || loopback(r.remote))
            continue;
        const auto listens = t.listening.find(r.pid);
        const bool incoming = listens != t.listening.end() &&
                              std::ranges::find(listens->second, r.local_port) != listens->second.end();
        t.connections.push_back({r.pid, r.remote, r.remote_port, incoming});
    }
    for (bool v6 : {false, true})
        if (auto rows = platform::udp_owner_table(v6, kTableExtraBytes))
            for (const auto& r : *rows)
                ++t.udp_sockets[r.pid];
    return t;
}

// The entries in the order they were gathered, found by pid.
struct Entries {
    std::vector<NetworkProcessEntry> list;
    std::unordered_map<std::uint32_t, std::size_t> index;

    NetworkProcessEntry* find(std::uint32_t pid) {
        auto it = index.find(pid);
        return it == index.end() ? nullptr : &list[it->second];
    }
    NetworkProcessEntry& get(const std::map<std::uint32_t, std::string>& names, std::uint32_t pid) {
        if (auto* e = find(pid)) return *e;
        index.emplace(pid, list.size());
        list.push_back(new_network_process_entry(names, pid));
        return list.back();
    }
};

NetworkRemote* remote_of(NetworkProcessEntry& e, const std::string& address, std::uint16_t port) {
    for (auto& r : e.remotes)
        if (r.address == address && r.port == port) return &r;
    return nullptr;
}

double per_second(std::uint64_t now, std::uint64_t before, double dt) {
    return now > before ? static_cast<double>(now - before) / dt : 0.0;
}

template <class Map> std::uint64_t counter(const Map& m, const typename Map::key_type& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
}

// Steps under the state lock: connections, listening ports, rates, UDP counts.
void gather(NetworkMonitorState& s, const Tables& t, const std::map<std::uint32_t, std::string>& names,
            Entries& entries, NetworkSnapshot& snap) {
    for (const auto& c : t.connections) {
        auto& e = entries.get(names, c.pid);
        ++e.tcp_connections;
        if (c.incoming) ++e.incoming_connections;
        const auto text = platform::ip_to_text(c.remote);
        if (!remote_of(e, text, c.remote_port))
            e.remotes.push_back({text, std::nullopt, c.remote_port, "TCP", c.incoming ? "in" : "out", 0});
    }
    for (const auto& [pid, ports] : t.listening)
        if (auto* e = entries.find(pid)) e->listening_ports = ports;

    snap.rates_available = s.rates_available;
    if (s.rates_available) {
        const auto now = MonoClock::now();
        const double dt = std::max(0.2, std::chrono::duration<double>(now - s.last_rate_sample).count());
        std::set<std::uint32_t> pids;
        for (const auto& [pid, _] : s.upload_bytes)
            pids.insert(pid);
        for (const auto& [pid, _] : s.download_bytes)
            pids.insert(pid);
        for (const auto pid : pids) {
            const double up =
                per_second(counter(s.upload_bytes, pid), counter(s.previous_upload_bytes, pid), dt);
            const double down =
                per_second(counter(s.download_bytes, pid), counter(s.previous_download_bytes, pid), dt);
            if (up + down < 1.0 && !entries.find(pid)) continue;
            auto& e = entries.get(names, pid);
            e.upload_bps = up;
            e.download_bps = down;
            snap.total_upload_bps += up;
            snap.total_download_bps += down;
        }
        for (const auto& [key, bytes] : s.connection_bytes) {
            const double rate = per_second(bytes, counter(s.previous_connection_bytes, key), dt);
            auto* e = rate >= 1.0 ? entries.find(key.pid) : nullptr;
            if (!e) continue;
            const auto text = platform::ip_to_text(key.address);
            if (auto* r = remote_of(*e, text, key.port))
                r->rate_bps += rate;
            else
                e->remotes.push_back({text, std::nullopt, key.port, key.udp ? "UDP" : "TCP", "out", rate});
        }
        s.previous_upload_bytes = s.upload_bytes;
        s.previous_download_bytes = s.download_bytes;
        s.previous_connection_bytes = s.connection_bytes;
        s.last_rate_sample = now;
    }
    for (const auto& [pid, count] : t.udp_sockets)
        if (auto* e = entries.find(pid)) e->udp_ports = count;
}

std::map<std::uint32_t, std::string> names_of(const Result<std::vector<platform::ProcessEntry>>& walk) {
    std::map<std::uint32_t, std::string> names;
    if (walk)
        for (const auto& p : *walk)
            names.emplace(p.pid, p.exe_name);
    return names;
}

std::string file_name_of(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

} // namespace

void to_json(Json& j, const NetworkRemote& r) {
    j = Json{{"address", r.address},   {"host", optional_text(r.host)}, {"port", r.port},
             {"protocol", r.protocol}, {"direction", r.direction},      {"rate_bps", r.rate_bps}};
}

void to_json(Json& j, const NetworkProcessEntry& e) {
    j = Json{{"pid", e.pid},
             {"name", e.name},
             {"path", optional_text(e.path)},
             {"is_game", e.is_game},
             {"protected", e.is_protected},
             {"blocked", e.blocked},
             {"upload_bps", e.upload_bps},
             {"download_bps", e.download_bps},
             {"tcp_connections", e.tcp_connections},
             {"incoming_connections", e.incoming_connections},
             {"listening_ports", e.listening_ports},
             {"udp_ports", e.udp_ports},
             {"remotes", e.remotes}};
}

void to_json(Json& j, const NetworkSnapshot& s) {
    j = Json{{"rates_available", s.rates_available},
             {"is_admin", s.is_admin},
             {"total_upload_bps", s.total_upload_bps},
             {"total_download_bps", s.total_download_bps},
             {"processes", s.processes},
             {"gateway", optional_text(s.gateway)},
             {"ping_internet_ms", history_json(s.ping_internet_ms)},
             {"ping_router_ms", history_json(s.ping_router_ms)}};
}

NetworkProcessEntry new_network_process_entry(const std::map<std::uint32_t, std::string>& names,
                                              std::uint32_t pid) {
    NetworkProcessEntry e;
    e.pid = pid;
    if (auto it = names.find(pid); it != names.end())
        e.name = it->second;
    else
        e.name = pid == 4 ? "System" : "PID " + std::to_string(pid);
    e.is_game = games::is_known_game_exe(e.name);
    e.is_protected = is_protected_process(pid, e.name);
    return e;
}

NetworkSnapshot take_network_snapshot(NetworkStore& store) {
    {
        std::lock_guard lock(store.mutex);
        store.state.last_request = MonoClock::now();
    }
    NetworkSnapshot snap;
    snap.is_admin = shell::is_elevated();
    if (snap.is_admin && !store.net_etw_started.exchange(true)) start_net_etw_thread(store);
    if (!store.ping_monitor_started.exchange(true)) start_ping_monitor_thread(store);

    const auto walk = platform::list_processes();
    const auto names = names_of(walk);
    const auto tables = read_tables(store.own);
    if (auto hop = platform::best_route_next_hop(kInternetProbeAddress);
        hop && *hop != std::array<std::uint8_t, 4>{})
        snap.gateway = platform::ip_to_text(IpAddress::v4(*hop));

    Entries entries;
    std::set<std::string> blocked;
    {
        std::lock_guard lock(store.mutex);
        gather(store.state, tables, names, entries, snap);
        for (const auto& p : store.state.blocked_programs)
            blocked.insert(text::ascii_lower(p));
    }

    // Image paths and identities are read with the state unlocked: the trace keeps
    // counting meanwhile.
    std::erase_if(entries.list, [](const NetworkProcessEntry& e) { return e.pid == 0; });
    std::map<std::uint32_t, ShownProcess> shown;
    for (auto& e : entries.list) {
        if (auto info = platform::query_process_memory(e.pid)) e.path = info->image_path;
        e.blocked = e.path && blocked.contains(text::ascii_lower(*e.path));
        if (walk && optimizer::in_own_process_tree(e.pid, platform::current_process_id(), *walk)) e.is_protected = true;
        std::stable_sort(
            e.remotes.begin(), e.remotes.end(),
            [](const NetworkRemote& a, const NetworkRemote& b) { return a.rate_bps > b.rate_bps; });
        if (e.remotes.size() > kMaxRemotesPerProcess) e.remotes.resize(kMaxRemotesPerProcess);
        shown[e.pid] = ShownProcess{platform::process_identity(e.pid), e.path, e.is_protected};
    }
    std::stable_sort(entries.list.begin(), entries.list.end(),
                     [](const NetworkProcessEntry& a, const NetworkProcessEntry& b) {
                         const double sa = a.upload_bps + a.download_bps, sb = b.upload_bps + b.download_bps;
                         if (sa > sb) return true;
                         if (sa < sb) return false;
                         return a.tcp_connections > b.tcp_connections;
                     });

    std::vector<IpAddress> queue;
    {
        std::lock_guard lock(store.mutex);
        auto& s = store.state;
        for (auto& e : entries.list)
            for (auto& r : e.remotes) {
                const auto address = platform::ip_from_text(r.address);
                if (!address) continue;
                auto it = s.host_names.find(*address);
                if (it == s.host_names.end())
                    queue.push_back(*address);
                else
                    r.host = it->second;
            }
        snap.ping_internet_ms = s.internet_ping_history;
        snap.ping_router_ms = s.router_ping_history;
        s.shown = std::move(shown);

        // One batch of lookups; every address is looked up once in the program's life.
        std::vector<IpAddress> batch;
        for (const auto& a : queue) {
            if (batch.size() >= kMaxLookupsPerSnapshot) break;
            if (s.host_names.contains(a)) continue;
            s.host_names.emplace(a, std::nullopt);
            batch.push_back(a);
        }
        queue = std::move(batch);
    }
    if (!queue.empty()) start_reverse_dns_thread(store, std::move(queue));
    snap.processes = std::move(entries.list);
    return snap;
}

NetworkSnapshot take_network_snapshot() {
    return take_network_snapshot(network_store());
}

Result<void> network_end_process(NetworkStore& store, std::uint32_t pid) {
    const auto walk = platform::list_processes();
    const auto names = names_of(walk);
    const auto named = names.find(pid);
    const std::string name = named == names.end() ? std::string() : named->second;
    if (is_protected_process(pid, name))
        return fail(name + " gehört zu Windows und kann hier nicht beendet werden.");
    if (walk && optimizer::in_own_process_tree(pid, platform::current_process_id(), *walk))
        return fail(name + " gehört zu ZizirurIzudur und kann hier nicht beendet werden.");

    std::optional<ShownProcess> shown;
    {
        std::lock_guard lock(store.mutex);
        if (auto it = store.state.shown.find(pid); it != store.state.shown.end()) shown = it->second;
    }
    const std::string label = name.empty() ? "PID " + std::to_string(pid) : name;
    if (!shown || !shown->identity)
        return fail(label +
                    " steht nicht in der aktuellen Netzwerkansicht; bitte die Ansicht aktualisieren.");
    if (shown->is_protected) return fail(name + " gehört zu Windows und kann hier nicht beendet werden.");

    auto process = platform::open_process(pid, platform::kProcessTerminate);
    if (!process)
        return fail(name + " lässt sich nicht beenden: " + platform::os_error_text(process.error()));
    // The id may belong to a later process by now; only the one that was shown is ended.
    // The open handle keeps the id from going to yet another process meanwhile.
    const auto now = platform::process_identity(pid);
    if (!now || *now != *shown->identity)
        return fail("Prozess " + std::to_string(pid) +
                    " ist nicht mehr das Programm aus der Netzwerkansicht; nichts wurde beendet.");
    if (auto rc = platform::terminate_process(*process, 1))
        return fail(name + " lässt sich nicht beenden: " + platform::os_error_text(rc));
    std::lock_guard lock(store.mutex);
    store.state.shown.erase(pid);
    return {};
}

Result<void> check_blockable_program(NetworkStore& store, const std::string& path) {
    bool listed = false, refused = false;
    {
        std::lock_guard lock(store.mutex);
        for (const auto& [pid, p] : store.state.shown) {
            if (!p.path || !text::iequals_ascii(*p.path, path)) continue;
            listed = true;
            refused = refused || p.is_protected;
        }
    }
    if (!listed)
        return fail("Gesperrt werden nur Programme aus der aktuellen Netzwerkansicht: " + file_name_of(path));
    // The program's own processes (the watchdog, the page's browser window) need not
    // have a connection of their own to be cut off with the same program file.
    if (auto walk = platform::list_processes(); walk && !refused)
        for (const auto& p : *walk) {
            if (!optimizer::in_own_process_tree(p.pid, platform::current_process_id(), *walk)) continue;
            auto info = platform::query_process_memory(p.pid);
            if (info && info->image_path && text::iequals_ascii(*info->image_path, path)) refused = true;
        }
    if (refused)
        return fail("Dieses Programm gehört zu Windows oder zu ZizirurIzudur und wird nicht gesperrt.");
    return {};
}

} // namespace zz::audits
