#pragma once
// ICMP echo requests (the IP Helper's IcmpCreateFile / IcmpSendEcho).
#include <array>
#include <cstdint>
#include <optional>

namespace zz::platform {

// IP_STATUS of a successful echo.
inline constexpr std::uint32_t kIpSuccess = 0;

// One open ICMP handle; closed at scope end. Not shared between threads.
class IcmpHandle {
  public:
    IcmpHandle() = default;
    ~IcmpHandle();
    IcmpHandle(IcmpHandle&& o) noexcept : value_(o.value_) { o.value_ = 0; }
    IcmpHandle& operator=(IcmpHandle&& o) noexcept;
    IcmpHandle(const IcmpHandle&) = delete;
    IcmpHandle& operator=(const IcmpHandle&) = delete;

    bool valid() const { return value_ != 0; }
    std::uintptr_t value() const { return value_; }
    static IcmpHandle adopt(std::uintptr_t value) {
        IcmpHandle h;
        h.value_ = value;
        return h;
    }

  private:
    std::uintptr_t value_ = 0;
};

// IcmpCreateFile; an invalid handle when it fails.
IcmpHandle icmp_open();

struct IcmpReply {
    std::uint32_t status = 0;        // IP_STATUS of the first reply
    std::uint32_t round_trip_ms = 0; // whole milliseconds, as Windows reports them
};

// IcmpSendEcho of data (no IP options) to an IPv4 address (octets in network order)
// with a reply buffer of reply_buffer_bytes; none when the call returns no reply.
std::optional<IcmpReply> icmp_send_echo(const IcmpHandle& handle, std::array<std::uint8_t, 4> address,
                                        const std::array<std::uint8_t, 32>& data, std::uint32_t timeout_ms,
                                        std::uint32_t reply_buffer_bytes);

// IcmpCloseHandle; called by the handle itself.
void icmp_close(std::uintptr_t value);

} // namespace zz::platform
