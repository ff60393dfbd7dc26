/*
 * Checks the network view: connections per process, transfer rates, ping histories, host names,
 * and which programs may be ended or blocked. A snapshot joins the simulated TCP and UDP tables
 * with the process list and with byte counters that trace events fill in a shared NetworkStore. It
 * also starts the background workers, which stop once no snapshot has been taken for a while.
 * Ending and blocking rely on what the last snapshot showed, so a snapshot has to come first.
 */
#include "audits/network_snapshot.hpp"
#include "audits/network_workers.hpp"

#include "platform/process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zz;
using audits::NetworkStore;

namespace {

const std::string kLan = "192.168.178.24";

sim::Process process(std::uint32_t pid, std::string name, std::string path = {}) {
    sim::Process p;
    p.pid = pid;
    p.parent_pid = 1;
    p.name = std::move(name);
    // An empty path gets a default built from p.name, which must be set before this line. A single
    // space is not empty and is kept, which is how System gets a path that names no file.
    p.path = path.empty() ? "C:\\Programs\\" + p.name : std::move(path);
    // The start time follows from the pid, so pid 700 starts at 1700. A different start time under
    // the same pid then stands for another process.
    p.start_time = 1000 + pid;
    return p;
}

// Returns a pointer into the snapshot, or nullptr if the pid is not listed. It is valid only while
// that snapshot exists unchanged, so assigning a new snapshot to the same variable invalidates
// earlier results.
const audits::NetworkProcessEntry* entry(const audits::NetworkSnapshot& s, std::uint32_t pid) {
    for (const auto& e : s.processes)
        if (e.pid == pid) return &e;
    return nullptr;
}

// The workers run detached and refer to their store, which therefore outlives the test.
class NetworkSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        store = new NetworkStore;
        // Short times let the workers go idle and ping several times within a test. A test that
        // waits longer than 400 ms between snapshots has to raise the limit.
        store->times.idle_limit = std::chrono::milliseconds(400);
        store->times.idle_watch_period = std::chrono::milliseconds(50);
        store->times.ping_period = std::chrono::milliseconds(50);
        machine([](sim::Machine& m) {
            // Without elevation no trace runs, so rates stay unavailable unless a test writes the
            // counters itself or turns elevation on.
            m.elevated = false;
            m.network = {};
            m.trace = {};
            m.processes = {process(4, "System", " "), process(700, "game.exe"), process(710, "chat.exe"),
                           process(720, "listener.exe"), process(730, "udp.exe")};
        });
    }
    void TearDown() override {
        // The workers are stopped and waited for before the base class tears down the simulated
        // machine, which they may still be using.
        audits::stop_network_monitor(*store);
        EXPECT_TRUE(audits::wait_for_network_workers(*store, std::chrono::seconds(5)));
        SimMachineTest::TearDown();
    }
    // The default remote address and port suit a listening row, which has no other side.
    void tcp(std::uint32_t pid, std::string state, std::string local, std::uint16_t lport,
             std::string remote = "0.0.0.0", std::uint16_t rport = 0) {
        machine([&](sim::Machine& m) { m.network.tcp.push_back({pid, state, local, lport, remote, rport}); });
    }
    NetworkStore* store = nullptr;
};

} // namespace

TEST_F(NetworkSim, ConnectionsAreCountedPerProcessWithoutLoopbackListenOnlyOrUdpOnly) {
    tcp(700, "established", kLan, 50000, "155.133.248.34", 27015);
    tcp(700, "established", kLan, 50001, "155.133.248.34", 27015); // same remote: one row, two connections
    tcp(700, "established", kLan, 50002, "127.0.0.1", 9000);
    tcp(700, "established", kLan, 50003, "0.0.0.0", 0);
    tcp(700, "time_wait", kLan, 50004, "1.2.3.4", 443);
    tcp(700, "listen", "0.0.0.0", 27005);
    tcp(700, "established", kLan, 27005, "88.1.2.3", 61000); // to its own listening port: incoming
    tcp(710, "established", "2a02::24", 50100, "2a00:1450::200e", 443);
    tcp(720, "listen", "0.0.0.0", 8080);
    tcp(4, "established", kLan, 445, "192.168.178.40", 50200);
    tcp(999, "established", kLan, 50300, "9.9.9.9", 443); // gone from the process walk
    machine([](sim::Machine& m) {
        // Pid 700 has the same port open on IPv4 and IPv6. Both rows count, so udp_ports is 2 and
        // means sockets, not different port numbers.
        m.network.udp = {{730, "0.0.0.0", 5353}, {700, "0.0.0.0", 27005}, {700, "::", 27005}};
        m.network.default_gateway = "192.168.178.1";
    });

    const auto snap = audits::take_network_snapshot(*store);
    EXPECT_FALSE(snap.rates_available);
    EXPECT_FALSE(snap.is_admin);
    EXPECT_EQ(snap.total_upload_bps + snap.total_download_bps, 0);
    EXPECT_EQ(snap.gateway, "192.168.178.1");
    EXPECT_FALSE(entry(snap, 720)) << "listening only";
    EXPECT_FALSE(entry(snap, 730)) << "UDP only";

    const auto* game = entry(snap, 700);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->tcp_connections, 3u);
    EXPECT_EQ(game->incoming_connections, 1u);
    EXPECT_EQ(game->listening_ports, std::vector<std::uint16_t>{27005});
    EXPECT_EQ(game->udp_ports, 2u);
    EXPECT_EQ(game->path, "C:\\Programs\\game.exe");
    ASSERT_EQ(game->remotes.size(), 2u);
    EXPECT_EQ(game->remotes[0].address, "155.133.248.34");
    EXPECT_EQ(game->remotes[0].direction, "out");
    EXPECT_EQ(game->remotes[1].direction, "in");

    const auto* chat = entry(snap, 710);
    ASSERT_TRUE(chat);
    ASSERT_EQ(chat->remotes.size(), 1u);
    EXPECT_EQ(chat->remotes[0].address, "2a00:1450::200e");

    ASSERT_TRUE(entry(snap, 4));
    EXPECT_TRUE(entry(snap, 4)->is_protected);
    // A connection whose process is not in the list still appears, under a made-up name and
    // without a path.
    ASSERT_TRUE(entry(snap, 999));
    EXPECT_EQ(entry(snap, 999)->name, "PID 999");
    EXPECT_FALSE(entry(snap, 999)->path);
    // Ties in rate go by connection count.
    EXPECT_EQ(snap.processes.front().pid, 700u);

    // The own addresses of the table tell the local side of a trace event.
    EXPECT_TRUE(audits::is_local_address(store->own, *platform::ip_from_text(kLan)));
}

TEST_F(NetworkSim, RatesComeFromCounterDifferencesAndSmallTrafficNeedsAConnection) {
    tcp(710, "established", kLan, 50100, "10.0.0.9", 443);
    audits::take_network_snapshot(*store);
    const auto remote = *platform::ip_from_text("10.0.0.9");
    {
        // The counters are written by hand in place of a trace. The lock ends with this block,
        // before the next snapshot works on the same state.
        std::lock_guard lock(store->mutex);
        auto& s = store->state;
        s.rates_available = true;
        // The sample is dated two seconds back, so differences are halved: (4000 - 2000) / 2 gives
        // 1000 B/s up, and 10000 / 2 gives 5000 B/s down, as a missing previous value counts as 0.
        // The clock keeps running, hence the tolerances below.
        s.last_rate_sample = audits::MonoClock::now() - std::chrono::seconds(2);
        s.upload_bytes = {{700, 4000}, {710, 1}, {720, 1}};
        s.download_bytes = {{700, 10000}};
        s.previous_upload_bytes = {{700, 2000}};
        // The key is pid, remote address, remote port and a UDP flag. 14000 bytes over two seconds
        // give the 7000 B/s expected for this remote.
        s.connection_bytes = {{{700, *platform::ip_from_text("155.133.248.34"), 27015, true}, 14000},
                              {{710, remote, 443, false}, 1}};
    }
    auto snap = audits::take_network_snapshot(*store);
    ASSERT_TRUE(snap.rates_available);
    const auto* game = entry(snap, 700);
    ASSERT_TRUE(game);
    EXPECT_NEAR(game->upload_bps, 1000, 10);
    EXPECT_NEAR(game->download_bps, 5000, 50);
    // Pid 700 has no TCP row here, so both its entry and its remote come from the counters alone.
    ASSERT_EQ(game->remotes.size(), 1u);
    EXPECT_EQ(game->remotes[0].protocol, "UDP");
    EXPECT_NEAR(game->remotes[0].rate_bps, 7000, 70);
    // 0.5 B/s: listed only because the process has a connection; 720 has none.
    const auto* chat = entry(snap, 710);
    ASSERT_TRUE(chat);
    EXPECT_NEAR(chat->upload_bps, 0.5, 0.01);
    EXPECT_FALSE(entry(snap, 720));
    EXPECT_NEAR(snap.total_upload_bps, 1000.5, 10);
    EXPECT_EQ(snap.processes.front().pid, 700u);

    // Right after, nothing new was counted: the rates drop to 0 over at least 0.2 s.
    snap = audits::take_network_snapshot(*store);
    // The previous snapshot stored the current counts as the new baseline, so the difference is 0.
    // With neither traffic nor a TCP connection the process drops out of the list.
    EXPECT_EQ(entry(snap, 700), nullptr);
}

TEST_F(NetworkSim, TraceEventsCountOnTheRemoteSide) {
    audits::take_network_snapshot(*store);
    {
        std::unique_lock lock(store->own.mutex);
        // There are no TCP rows in this test to learn the own address from, so it is entered
        // directly, under the mutex of the address set.
        store->own.v4.insert({192, 168, 178, 24});
    }
    // Builds the payload in the order the counter reads it: pid and size with the low byte first,
    // destination, source, then both ports with the high byte first. That makes 20 bytes for IPv4
    // and 44 for IPv6.
    auto event = [](std::uint16_t, std::uint32_t pid, std::uint32_t size, std::vector<std::uint8_t> dst,
                    std::vector<std::uint8_t> src, std::uint16_t dport, std::uint16_t sport) {
        std::vector<std::uint8_t> d;
        for (auto v : {pid, size})
            for (int i = 0; i < 4; ++i)
                d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        d.insert(d.end(), dst.begin(), dst.end());
        d.insert(d.end(), src.begin(), src.end());
        for (auto p : {dport, sport}) {
            d.push_back(static_cast<std::uint8_t>(p >> 8));
            d.push_back(static_cast<std::uint8_t>(p & 0xFF));
        }
        return d;
    };
    std::vector<std::uint8_t> own = {192, 168, 178, 24}, other_own = own, remote = {8, 8, 4, 4},
                              loop = {127, 0, 0, 1};
    std::vector<std::uint8_t> v6_remote(16, 0), v6_loop(16, 0);
    v6_remote[0] = 0x2a;
    v6_loop[15] = 1;
    struct Case {
        const char* what;
        std::uint16_t id;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Case> cases = {
        {"tcp4 receive from remote", 11, event(11, 50, 100, own, remote, 50000, 443)},
        {"tcp4 send between own addresses", 10, event(10, 51, 7, other_own, own, 8080, 50001)},
        {"udp4 to loopback", 42, event(42, 52, 9, loop, own, 53, 50002)},
        {"udp6 send to another address", 58, event(58, 53, 11, v6_remote, v6_loop, 3478, 50003)},
        {"tcp6 to ::1", 26, event(26, 54, 13, v6_loop, v6_loop, 80, 50004)},
        {"ignored id", 12, event(12, 55, 17, remote, own, 1, 2)},
    };
    for (const auto& c : cases) {
        // The event only points at c.data, which must stay alive and unchanged during the call.
        const platform::TraceEvent e{c.id, 0, 0, c.data.data(), static_cast<std::uint16_t>(c.data.size())};
        audits::count_net_event(*store, &e);
    }
    auto short_v6 = event(27, 56, 19, v6_remote, v6_remote, 1, 2);
    // A full IPv6 payload has 44 bytes. One byte less has to be ignored instead of being read past
    // its end.
    short_v6.resize(43);
    const platform::TraceEvent cut{27, 0, 0, short_v6.data(), 43};
    audits::count_net_event(*store, &cut);

    std::lock_guard lock(store->mutex);
    const auto& s = store->state;
    EXPECT_EQ(s.download_bytes, (std::map<std::uint32_t, std::uint64_t>{{50, 100}}));
    EXPECT_EQ(s.upload_bytes, (std::map<std::uint32_t, std::uint64_t>{{51, 7}, {53, 11}}));
    EXPECT_EQ(s.connection_bytes.count({50, platform::IpAddress::v4({8, 8, 4, 4}), 443, false}), 1u);
    // Both sides own: the destination of a send is the remote side.
    EXPECT_EQ(s.connection_bytes.count({51, platform::IpAddress::v4({192, 168, 178, 24}), 8080, false}), 1u);
    // Pids 50, 51 and 53 remain. Loopback traffic, the ignored id and the cut payload leave no
    // connection behind.
    EXPECT_EQ(s.connection_bytes.size(), 3u);
}

TEST_F(NetworkSim, ScriptedTraceGivesEachProcessItsOwnRates) {
    tcp(700, "established", kLan, 50000, "155.133.248.34", 27015);
    machine([](sim::Machine& m) {
        m.elevated = true;
        // The last two numbers are bytes per second sent and received, and the flag after the pid
        // marks UDP.
        m.network.traffic = {{700, true, kLan, 27005, "155.133.248.34", 27015, 20000, 60000},
                             {710, false, kLan, 50100, "142.250.185.78", 443, 1000, 200000}};
    });
    // The one-second sleep below exceeds the fixture's 400 ms limit. Without this line the trace
    // could stop for idleness in the middle of the measurement.
    store->times.idle_limit = std::chrono::seconds(5);
    audits::take_network_snapshot(*store);
    // The trace needs a moment to start delivering.
    for (int i = 0; i < 100 && !audits::take_network_snapshot(*store).rates_available; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This snapshot starts a fresh interval, so the final one measures about one second of steady
    // traffic and not the start-up phase.
    audits::take_network_snapshot(*store);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto snap = audits::take_network_snapshot(*store);
    ASSERT_TRUE(snap.rates_available);
    const auto* game = entry(snap, 700);
    const auto* chat = entry(snap, 710);
    ASSERT_TRUE(game && chat);
    // The margins are 40 percent of the scripted rate, because real sleeps and thread scheduling
    // decide how much arrives in the interval.
    EXPECT_NEAR(game->upload_bps, 20000, 8000);
    EXPECT_NEAR(game->download_bps, 60000, 24000);
    EXPECT_NEAR(chat->download_bps, 200000, 80000);
    EXPECT_GT(chat->download_bps, game->download_bps);
    ASSERT_FALSE(game->remotes.empty());
    EXPECT_EQ(game->remotes[0].address, "155.133.248.34");
    EXPECT_GT(game->remotes[0].rate_bps, 30000);
    EXPECT_EQ(snap.processes.front().pid, 710u);
}

TEST_F(NetworkSim, WorkersEndWhenNoSnapshotIsAskedForAndStartAgain) {
    machine([](sim::Machine& m) {
        m.elevated = true;
        m.network.ping_hosts["1.1.1.1"].answers = {{0, 14, true}};
    });
    audits::take_network_snapshot(*store);
    EXPECT_TRUE(store->ping_monitor_started.load());
    EXPECT_TRUE(store->net_etw_started.load());
    // No route: the router history gets a none on every pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The 200 ms wait covers several ping passes of 50 ms but stays under the idle limit, so the
    // workers are still running here.
    auto snap = audits::take_network_snapshot(*store);
    ASSERT_FALSE(snap.ping_router_ms.empty());
    EXPECT_EQ(snap.ping_router_ms.back(), std::nullopt);
    EXPECT_EQ(snap.ping_internet_ms.back(), 14.0);
    EXPECT_FALSE(snap.gateway);

    // Nothing calls stop here: the workers have to end by themselves after 400 ms without a
    // snapshot, and the trace session has to be closed with them.
    EXPECT_TRUE(audits::wait_for_network_workers(*store, std::chrono::seconds(5)));
    EXPECT_TRUE(state().trace.sessions.empty());
    audits::take_network_snapshot(*store);
    EXPECT_TRUE(store->ping_monitor_started.load());
}

TEST(PingHistory, KeepsTheNewestSixty) {
    audits::PingHistory h;
    // Pushing 0 to 74 adds 75 values. The oldest 15 fall out, which leaves 15 at the front and 74
    // at the back.
    for (int i = 0; i < 75; ++i)
        audits::push_ping(h, i);
    ASSERT_EQ(h.size(), 60u);
    EXPECT_EQ(h.front(), 15.0);
    EXPECT_EQ(h.back(), 74.0);
}

TEST(NslookupAnswer, TheNameLineGivesTheHost) {
    // The word name may be followed by a colon or an equals sign in any case, and all trailing
    // dots are removed. An empty name gives none. Markup comes back unchanged, so the result is
    // plain text and not HTML.
    const struct {
        const char* output;
        std::optional<std::string> name;
    } cases[] = {
        {"Server:  fritz.box\r\nAddress:  192.168.178.1\r\n\r\nName:     fra16s52-in-f14.1e100.net.\r\n",
         "fra16s52-in-f14.1e100.net"},
        {"4.4.8.8.in-addr.arpa\tname = dns.google.\n", std::nullopt}, // the line does not begin with "name ="
        {"name = dns.google..\n", "dns.google"},
        {"*** fritz.box can't find 10.1.1.1: Non-existent domain\r\n", std::nullopt},
        {"Name:    \r\n", std::nullopt},
        {"Name:    <img src=x onerror=alert(1)>\r\n", "<img src=x onerror=alert(1)>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audits::parse_nslookup_name(c.output), c.name) << c.output;
}

TEST_F(NetworkSim, HostNamesAreLookedUpOnceAndShownLater) {
    tcp(700, "established", kLan, 50000, "155.133.248.34", 27015);
    tcp(710, "established", kLan, 50001, "10.9.9.9", 443);
    machine([](sim::Machine& m) { m.network.reverse_names["155.133.248.34"] = "fra.valve.net."; });
    audits::take_network_snapshot(*store);
    // Lookups run in the background, so the first snapshot cannot show their names yet. The wait
    // is limited to 100 rounds of 20 ms, about two seconds.
    for (int i = 0; i < 100 && store->lookups_running.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto snap = audits::take_network_snapshot(*store);
    EXPECT_EQ(entry(snap, 700)->remotes[0].host, "fra.valve.net");
    EXPECT_EQ(entry(snap, 710)->remotes[0].host, std::nullopt);
    std::size_t lookups = 0;
    for (const auto& line : state().tool_log)
        lookups += line.find("nslookup.exe") != std::string::npos;
    // Two addresses and two snapshots give two lookups. The address without a name is not asked
    // for again either, so a failed lookup is remembered too.
    EXPECT_EQ(lookups, 2u);
}

TEST_F(NetworkSim, EndingTakesOnlyTheProcessTheSnapshotShowed) {
    tcp(700, "established", kLan, 50000, "1.2.3.4", 443);
    tcp(710, "established", kLan, 50001, "1.2.3.5", 443);
    machine([](sim::Machine& m) {
        m.elevated = true;
        m.processes.push_back(process(platform::current_process_id(), "zizirur-izudur"));
        // A child of this program's own process stands for the window that shows the page; ending
        // it would close the user's view.
        auto child = process(740, "msedge.exe");
        child.parent_pid = platform::current_process_id();
        m.processes.push_back(child);
        m.processes.push_back(process(741, "EXPLORER.EXE"));
    });
    // Before the first snapshot no pid is known, so even a running, harmless process is refused.
    const auto never = audits::network_end_process(*store, 700);
    ASSERT_FALSE(never);
    EXPECT_NE(never.error().find("nicht in der aktuellen Netzwerkansicht"), std::string::npos)
        << never.error();

    audits::take_network_snapshot(*store);
    // None of these three has a connection, yet the refusal names Windows and not a missing entry,
    // so protection takes precedence. EXPLORER.EXE shows that the protected names ignore case.
    for (std::uint32_t pid : {4u, platform::current_process_id(), 741u}) {
        const auto refused = audits::network_end_process(*store, pid);
        ASSERT_FALSE(refused) << pid;
        EXPECT_NE(refused.error().find("gehört zu Windows und kann hier nicht beendet werden."),
                  std::string::npos);
    }
    EXPECT_FALSE(audits::network_end_process(*store, 740)); // the page's browser window

    // pid 700 went to another program between the snapshot and the request.
    machine([](sim::Machine& m) {
        // The pid, name and path stay the same, and only the start time changes from 1700 to
        // 99999. A check by pid or name alone would end the wrong process.
        for (auto& p : m.processes)
            if (p.pid == 700) p = process(700, "game.exe"), p.start_time = 99999;
    });
    const auto other = audits::network_end_process(*store, 700);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().find("nicht mehr das Programm"), std::string::npos) << other.error();

    ASSERT_TRUE(audits::network_end_process(*store, 710));
    bool running = false;
    for (const auto& p : state().processes)
        running = running || p.pid == 710;
    EXPECT_FALSE(running);
    // Five processes from the fixture and three added here make eight. Seven left means that 710
    // was the only one ended.
    EXPECT_EQ(state().processes.size(), 7u);
}

TEST_F(NetworkSim, OnlyShownProgramsAreBlockable) {
    tcp(700, "established", kLan, 50000, "1.2.3.4", 443);
    // The process is running, but no snapshot has shown it yet, so its path is refused.
    EXPECT_FALSE(audits::check_blockable_program(*store, "C:\\Programs\\game.exe"));
    audits::take_network_snapshot(*store);
    // Paths are compared without regard to case. chat.exe is running too, but has no connection
    // and so was never shown.
    EXPECT_TRUE(audits::check_blockable_program(*store, "c:\\programs\\GAME.exe"));
    EXPECT_FALSE(audits::check_blockable_program(*store, "C:\\Programs\\chat.exe"));
}
