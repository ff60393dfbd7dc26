// The network calls against the real system: ICMP echoes through the IP Helper and
// netsh.exe, whose empty success under wine must not pass for a created rule.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include "audits/firewall.hpp"
#include "audits/ping.hpp"
#include "core/text.hpp"
#include "platform/icmp.hpp"
#include "platform/net.hpp"
#include "shell/win_utils.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace zz;

namespace {

bool under_wine() {
    // Only wine's ntdll exports this name. The module is loaded in every Windows process, so a
    // handle lookup is enough.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

} // namespace

TEST(NetworkWin32, EchoToLoopbackAnswersThroughTheRealCalls) {
    auto handle = platform::icmp_open();
    ASSERT_TRUE(handle.valid());
    auto ms = audits::icmp_echo(handle, {127, 0, 0, 1}, 1000);
    ASSERT_TRUE(ms.has_value());
    EXPECT_GE(*ms, 0.0);
    EXPECT_LT(*ms, 1000.0);

    // Three echoes with no pause between them. All must return, so the loss is 0 of 3, and the
    // times must keep the order minimum, average, maximum.
    const auto r = audits::ping_series({"lo", "127.0.0.1"}, 3, std::chrono::milliseconds(0));
    EXPECT_EQ(r.sent, 3u);
    EXPECT_EQ(r.received, 3u);
    EXPECT_DOUBLE_EQ(r.loss_pct, 0);
    EXPECT_LE(r.min_ms, r.avg_ms);
    EXPECT_LE(r.avg_ms, r.max_ms);
}

TEST(NetworkWin32, AnEmptyNetshSuccessIsNoBlock) {
    if (!under_wine()) GTEST_SKIP() << "changes the firewall of a real Windows";
    ASSERT_TRUE(shell::is_elevated());
    audits::NetworkStore store;
    // The store is pointed at a file in the temp folder, removed before and after, so no earlier
    // list of blocks plays a part.
    store.blocks_path = std::filesystem::temp_directory_path() / L"zz-network-blocks-test.json";
    std::filesystem::remove(store.blocks_path);
    const std::string notepad = text::path_utf8(shell::system32_tool_path("notepad.exe"));
    ASSERT_TRUE(std::filesystem::exists(shell::system32_tool_path("notepad.exe")));

    auto r = audits::network_set_blocked_task(store, notepad, true);
    ASSERT_FALSE(r) << "an empty answer was taken as a created rule";
    EXPECT_NE(r.error().find("nicht bestätigt"), std::string::npos) << r.error();
    // A block that wasn't confirmed must not be recorded either, or the program would show as
    // blocked without a rule.
    EXPECT_TRUE(store.state.blocked_programs.empty());
    // The unblock reads back that no rule is listed and succeeds.
    EXPECT_TRUE(audits::network_set_blocked_task(store, notepad, false));
    std::filesystem::remove(store.blocks_path);
}

TEST(NetworkWin32, ConnectionTablesListTheOwnSockets) {
    WSADATA wsa{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // The port stays zero from the initialiser, so bind picks a free one and getsockname writes it
    // back into the same structure.
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Binding alone isn't enough: the row searched for below must be in the listen state.
    ASSERT_EQ(listen(listener, 1), 0);
    int len = sizeof at;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const std::uint16_t port = ntohs(at.sin_port);
    const SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in u{};
    u.sin_family = AF_INET;
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);
    // getsockname uses the length for input and output, so it is set again for the second socket.
    len = sizeof u;
    ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&u), &len), 0);

    // Windows names the owner; wine reports process id 0 for every row (measured).
    const auto own = static_cast<std::uint32_t>(GetCurrentProcessId());
    // Process id 0 passes only under wine; on Windows the row must name this process.
    auto owner_ok = [&](std::uint32_t pid) { return pid == own || (under_wine() && pid == 0); };
    auto tcp = platform::tcp_owner_table(false, 4096);
    ASSERT_TRUE(tcp) << tcp.error();
    bool listening = false;
    // Other programs have rows here too, so state, port, address and owner must all match within a
    // single row.
    for (const auto& r : *tcp)
        listening = listening || (r.state == platform::kTcpStateListen && r.local_port == port &&
                                  platform::ip_to_text(r.local) == "127.0.0.1" && owner_ok(r.pid));
    EXPECT_TRUE(listening);
    EXPECT_TRUE(platform::tcp_owner_table(true, 4096)) << "the IPv6 table reads too";

    auto table = platform::udp_owner_table(false, 4096);
    ASSERT_TRUE(table) << table.error();
    bool bound = false;
    // UDP has no listen state, so port and owner identify the row.
    for (const auto& r : *table)
        bound = bound || (r.local_port == ntohs(u.sin_port) && owner_ok(r.pid));
    EXPECT_TRUE(bound);
    EXPECT_TRUE(platform::udp_owner_table(true, 4096));

    // Both sockets stay open until the tables have been read, since closing them would take their
    // rows away.
    closesocket(udp);
    closesocket(listener);
    WSACleanup();
}
