/*
 * Answers socket table and route queries from the network section of the simulated machine. Rows
 * are picked by address family and converted from stored text to the binary forms callers expect,
 * while the state lock is held. A fault switch set for the query can make it return an error code
 * instead.
 */
#include "platform/net.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {
namespace {

constexpr std::uint32_t kNetworkUnreachable = 1231; // ERROR_NETWORK_UNREACHABLE

IpAddress address_of(const std::string& text) {
    if (auto a = ip_from_text(text)) return *a;
    IpAddress none;
    // Text that does not parse still gets a family from its colon, the same test the tables filter
    // by.
    none.v6 = text.find(':') != std::string::npos;
    return none;
}

bool is_v6(const std::string& text) {
    return text.find(':') != std::string::npos;
}

// Case is ignored, but the spelling must match: "LISTEN" is found, while "listening" falls through
// to 1.
std::uint32_t state_code(const std::string& state) {
    const auto s = text::ascii_lower(state);
    if (s == "listen") return kTcpStateListen;
    if (s == "established") return kTcpStateEstablished;
    if (s == "syn_sent") return 3;
    if (s == "close_wait") return 8;
    if (s == "time_wait") return 11;
    return 1; // closed
}

} // namespace

std::expected<std::vector<TcpOwnerRow>, std::uint32_t> tcp_owner_table(bool v6, std::uint32_t) {
    std::vector<TcpOwnerRow> out;
    // Each family has its own switch name, so a test can fail the IPv6 table while IPv4 still
    // works. The unnamed second argument has no effect on the rows.
    const auto fault = sim::inspect_unless_fault(
        v6 ? "GetExtendedTcpTable:6" : "GetExtendedTcpTable", [&](const sim::Machine& m) {
            for (const auto& s : m.network.tcp) {
                if (is_v6(s.local) != v6) continue;
                out.push_back({state_code(s.state), address_of(s.local), s.local_port, address_of(s.remote),
                               s.remote_port, s.pid});
            }
        });
    if (fault) return std::unexpected(fault);
    return out;
}

std::expected<std::vector<UdpOwnerRow>, std::uint32_t> udp_owner_table(bool v6, std::uint32_t) {
    std::vector<UdpOwnerRow> out;
    const auto fault = sim::inspect_unless_fault(
        v6 ? "GetExtendedUdpTable:6" : "GetExtendedUdpTable", [&](const sim::Machine& m) {
            for (const auto& s : m.network.udp)
                if (is_v6(s.local) == v6) out.push_back({address_of(s.local), s.local_port, s.pid});
        });
    if (fault) return std::unexpected(fault);
    return out;
}

std::expected<std::array<std::uint8_t, 4>, std::uint32_t> best_route_next_hop(std::array<std::uint8_t, 4>) {
    std::string gateway;
    const auto fault = sim::inspect_unless_fault(
        "GetBestRoute", [&](const sim::Machine& m) { gateway = m.network.default_gateway; });
    if (fault) return std::unexpected(fault);
    const auto hop = ip_from_text(gateway);
    // The result holds four bytes, so an IPv6 gateway counts as no route, just like unparsable
    // text.
    if (!hop || hop->v6) return std::unexpected(kNetworkUnreachable);
    return hop->v4_bytes();
}

} // namespace zz::platform
