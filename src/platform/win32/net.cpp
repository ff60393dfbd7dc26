/*
 * Lists TCP and UDP endpoints with their owning process ids and looks up the next hop of an IPv4
 * route. Both table functions fetch a raw buffer through read_table, view it as the Windows
 * structure for the chosen address family, and copy its rows into plain structs, so nothing
 * returned points into the buffer. Failures come back as the Win32 error code.
 */
#include "platform/net.hpp"

#include "platform/win32/util.hpp"

// The IP Helper headers need winsock first.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace zz::platform {
namespace {

// The port sits in the low 16 bits in network order. Port 80 arrives as 0x5000 on a little-endian
// machine, and ntohs turns it into 0x0050.
std::uint16_t port_of(DWORD network_order) {
    return ntohs(static_cast<u_short>(network_order & 0xFFFF));
}

IpAddress from_v4(DWORD network_order) {
    std::array<std::uint8_t, 4> a{};
    std::memcpy(a.data(), &network_order, 4);
    return IpAddress::v4(a);
}

// The caller must supply 16 readable bytes. The scope id found in the IPv6 rows is not carried
// over.
IpAddress from_v6(const UCHAR* bytes) {
    IpAddress out;
    out.v6 = true;
    std::memcpy(out.bytes.data(), bytes, 16);
    return out;
}

// The size asked for first, then the table read into that size plus extra bytes.
template <class Read>
std::expected<std::vector<unsigned char>, std::uint32_t> read_table(std::uint32_t extra, Read read) {
    // With no buffer the first call is expected to fail and just report the needed size, so its
    // result is ignored.
    DWORD size = 0;
    (void)read(nullptr, &size);
    // The table can grow between the calls, and extra is the headroom for that. With 1000 bytes
    // reported and 4096 extra, the second call may use 5096. If that is still too small, its error
    // is returned without a retry.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + extra);
    DWORD capacity = static_cast<DWORD>(buffer.size());
    const DWORD rc = read(buffer.data(), &capacity);
    if (rc != NO_ERROR) return std::unexpected(static_cast<std::uint32_t>(rc));
    return buffer;
}

} // namespace

std::expected<std::vector<TcpOwnerRow>, std::uint32_t> tcp_owner_table(bool v6, std::uint32_t extra_bytes) {
    auto buffer = read_table(extra_bytes, [v6](void* data, DWORD* size) {
        // FALSE asks for no sorting, so callers should not rely on the row order.
        return GetExtendedTcpTable(data, size, FALSE, v6 ? AF_INET6 : AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    });
    if (!buffer) return std::unexpected(buffer.error());
    std::vector<TcpOwnerRow> out;
    if (!v6) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer->data());
        // The buffer is usually larger than the table, so the entry count, not the buffer size,
        // decides where the rows end.
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& r = table->table[i];
            out.push_back({r.dwState, from_v4(r.dwLocalAddr), port_of(r.dwLocalPort), from_v4(r.dwRemoteAddr),
                           port_of(r.dwRemotePort), r.dwOwningPid});
        }
    } else {
        // IPv6 rows have a different layout, so this cast must agree with the family requested in
        // the lambda above.
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer->data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& r = table->table[i];
            out.push_back({r.dwState, from_v6(r.ucLocalAddr), port_of(r.dwLocalPort), from_v6(r.ucRemoteAddr),
                           port_of(r.dwRemotePort), r.dwOwningPid});
        }
    }
    return out;
}

std::expected<std::vector<UdpOwnerRow>, std::uint32_t> udp_owner_table(bool v6, std::uint32_t extra_bytes) {
    auto buffer = read_table(extra_bytes, [v6](void* data, DWORD* size) {
        return GetExtendedUdpTable(data, size, FALSE, v6 ? AF_INET6 : AF_INET, UDP_TABLE_OWNER_PID, 0);
    });
    if (!buffer) return std::unexpected(buffer.error());
    std::vector<UdpOwnerRow> out;
    if (!v6) {
        const auto* table = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buffer->data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& r = table->table[i];
            // UDP is connectionless, so its rows have no state or remote end.
            out.push_back({from_v4(r.dwLocalAddr), port_of(r.dwLocalPort), r.dwOwningPid});
        }
    } else {
        const auto* table = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(buffer->data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& r = table->table[i];
            out.push_back({from_v6(r.ucLocalAddr), port_of(r.dwLocalPort), r.dwOwningPid});
        }
    }
    return out;
}

std::expected<std::array<std::uint8_t, 4>, std::uint32_t>
best_route_next_hop(std::array<std::uint8_t, 4> to) {
    DWORD destination = 0;
    std::memcpy(&destination, to.data(), 4);
    MIB_IPFORWARDROW row{};
    // A source of 0 leaves the choice of local address to Windows. Both addresses stay in network
    // order, which is why they are copied bytewise.
    const DWORD rc = GetBestRoute(destination, 0, &row);
    if (rc != NO_ERROR) return std::unexpected(static_cast<std::uint32_t>(rc));
    std::array<std::uint8_t, 4> hop{};
    const DWORD next = row.dwForwardNextHop;
    std::memcpy(hop.data(), &next, 4);
    return hop;
}

} // namespace zz::platform
