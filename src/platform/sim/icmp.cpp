/*
 * Answers pings from a list of scripted replies per host and keeps count of open handles in the
 * machine's state, so opens and closes can be compared.
 */
#include "platform/icmp.hpp"

#include "platform/sim/machine.hpp"

#include <string>

namespace zz::platform {

IcmpHandle icmp_open() {
    std::uintptr_t value = 0;
    sim::update([&](sim::Machine& m) {
        // A fault leaves value at 0 and the count of open handles unchanged.
        if (sim::take_fault(m, "IcmpCreateFile")) return;
        value = static_cast<std::uintptr_t>(m.next_handle++);
        ++m.network.open_icmp_handles;
    });
    return IcmpHandle::adopt(value);
}

std::optional<IcmpReply> icmp_send_echo(const IcmpHandle& handle, std::array<std::uint8_t, 4> address,
                                        const std::array<std::uint8_t, 32>&, std::uint32_t,
                                        std::uint32_t reply_buffer_bytes) {
    // Refused before the state is touched, so a bad handle or a buffer under 40 bytes uses up no
    // scripted answer.
    if (!handle.valid() || reply_buffer_bytes < 8 + 32) return std::nullopt;
    const std::string key = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                            std::to_string(address[2]) + "." + std::to_string(address[3]);
    std::optional<IcmpReply> out;
    sim::update([&](sim::Machine& m) {
        if (sim::take_fault(m, "IcmpSendEcho")) return;
        auto it = m.network.ping_hosts.find(key);
        if (it == m.network.ping_hosts.end() || it->second.answers.empty()) return;
        auto& host = it->second;
        // Three answers are played as 0, 1, 2, 0 and so on. One without a reply also takes its
        // turn and gives nullopt, like an unknown host.
        const auto& a = host.answers[host.next++ % host.answers.size()];
        if (a.reply) out = IcmpReply{a.status, a.ms};
    });
    return out;
}

void icmp_close(std::uintptr_t) {
    sim::update([](sim::Machine& m) { --m.network.open_icmp_handles; });
}

} // namespace zz::platform
