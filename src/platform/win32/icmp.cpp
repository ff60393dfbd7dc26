/*
 * Sends ICMP echo requests through the Windows IP Helper API and reports the first reply's status
 * and round-trip time. The handle from icmp_open goes into icmp_send_echo, while icmp_close takes
 * the raw value. An empty result stands for an unusable handle as well as for a call that brought
 * no reply.
 */
#include "platform/icmp.hpp"

#include "platform/win32/util.hpp"

// The IP Helper headers need each other in this order.
#include <winsock2.h>

#include <iphlpapi.h>

#include <ipexport.h>

#include <icmpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zz::platform {

IcmpHandle icmp_open() {
    HANDLE h = IcmpCreateFile();
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return {};
    return IcmpHandle::adopt(reinterpret_cast<std::uintptr_t>(h));
}

std::optional<IcmpReply> icmp_send_echo(const IcmpHandle& handle, std::array<std::uint8_t, 4> address,
                                        const std::array<std::uint8_t, 32>& data, std::uint32_t timeout_ms,
                                        std::uint32_t reply_buffer_bytes) {
    if (!handle.valid()) return std::nullopt;
    IPAddr destination = 0;
    std::memcpy(&destination, address.data(), 4); // already in network order
    // The caller's size is raised to what one reply needs: the reply structure, the echoed data
    // and 8 bytes for an ICMP error message. On 64-bit Windows that is 40 + 32 + 8 = 80, so a
    // request for 16 bytes still allocates 80.
    std::vector<unsigned char> reply(
        std::max<std::size_t>(reply_buffer_bytes, sizeof(ICMP_ECHO_REPLY) + data.size() + 8));
    std::array<std::uint8_t, 32> request = data;
    const DWORD count = IcmpSendEcho(reinterpret_cast<HANDLE>(handle.value()), destination, request.data(),
                                     static_cast<WORD>(request.size()), nullptr, reply.data(),
                                     static_cast<DWORD>(reply.size()), timeout_ms);
    if (count == 0) return std::nullopt;
    ICMP_ECHO_REPLY first;
    std::memcpy(&first, reply.data(), sizeof first);
    // A counted reply can still carry an error status, so the caller has to check it before using
    // the time.
    return IcmpReply{static_cast<std::uint32_t>(first.Status),
                     static_cast<std::uint32_t>(first.RoundTripTime)};
}

void icmp_close(std::uintptr_t value) {
    IcmpCloseHandle(reinterpret_cast<HANDLE>(value));
}

} // namespace zz::platform
