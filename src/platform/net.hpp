#pragma once
// The IP Helper's tables: TCP and UDP endpoints with their owning processes, and the
// best route to a destination.
#include <array>
#include <cstdint>
#include <expected>
#include <vector>

namespace zz::platform {

// An IPv4 address in the first four bytes, or a whole IPv6 address; network order.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
    auto operator<=>(const IpAddress&) const = default;

    static IpAddress v4(std::array<std::uint8_t, 4> a) {
        IpAddress out;
        for (std::size_t i = 0; i < 4; ++i)
            out.bytes[i] = a[i];
        return out;
    }
    std::array<std::uint8_t, 4> v4_bytes() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }
};

// MIB_TCP_STATE values the network monitor looks at.
inline constexpr std::uint32_t kTcpStateListen = 2;
inline constexpr std::uint32_t kTcpStateEstablished = 5;

struct TcpOwnerRow {
    std::uint32_t state = 0;
    IpAddress local;
    std::uint16_t local_port = 0; // host order
    IpAddress remote;
    std::uint16_t remote_port = 0;
    std::uint32_t pid = 0;
};

struct UdpOwnerRow {
    IpAddress local;
    std::uint16_t local_port = 0;
    std::uint32_t pid = 0;
};

// GetExtendedTcpTable / GetExtendedUdpTable with the owning process ids (every
// state): the size is asked for first, then the table is read into that size plus
// extra_bytes. The Windows error code of the second call when it fails.
std::expected<std::vector<TcpOwnerRow>, std::uint32_t> tcp_owner_table(bool v6, std::uint32_t extra_bytes);
std::expected<std::vector<UdpOwnerRow>, std::uint32_t> udp_owner_table(bool v6, std::uint32_t extra_bytes);

// GetBestRoute from any source to an IPv4 destination: the route's next hop (0.0.0.0
// for a destination on the local link), or the Windows error code.
std::expected<std::array<std::uint8_t, 4>, std::uint32_t> best_route_next_hop(std::array<std::uint8_t, 4> to);

} // namespace zz::platform

#include <optional>
#include <string>
#include <string_view>

namespace zz::platform {

// Portable pieces both backends share.
// Dotted decimal for IPv4; for IPv6 the recommended text form (lower case, the
// longest run of two or more zero groups written "::").
std::string ip_to_text(const IpAddress& address);
// Dotted decimal (no leading zeros) or an IPv6 text with at most one "::"; no scope,
// no embedded IPv4.
std::optional<IpAddress> ip_from_text(std::string_view text);

} // namespace zz::platform
