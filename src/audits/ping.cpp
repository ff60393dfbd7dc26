/*
 * Sends series of ICMP echoes to IPv4 targets and condenses the reply times into minimum, average,
 * maximum, jitter and loss. run_ping_test_task checks the whole request first, then runs one
 * ping_series per target in its own thread, each writing to its own slot. The slots are read only
 * after the threads are joined, so they need no lock. icmp_echo and parse_ipv4 also work on their
 * own, without a series.
 */
#include "audits/ping.hpp"

#include "platform/net.hpp"
#include "platform/threads.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

namespace zz::audits {

void to_json(Json& j, const PingResult& r) {
    j = Json{{"label", r.label},       {"address", r.address},     {"sent", r.sent},
             {"received", r.received}, {"min_ms", r.min_ms},       {"avg_ms", r.avg_ms},
             {"max_ms", r.max_ms},     {"jitter_ms", r.jitter_ms}, {"loss_pct", r.loss_pct}};
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    auto address = platform::ip_from_text(text);
    if (!address || address->v6) return std::nullopt;
    return address->v4_bytes();
}

// A reply with another status, such as an unreachable target, counts as no answer, so its time
// never enters the figures.
std::optional<double> icmp_echo(const platform::IcmpHandle& handle, std::array<std::uint8_t, 4> address,
                                std::uint32_t timeout_ms) {
    std::array<std::uint8_t, 32> data;
    // Filled so that no uninitialised stack bytes go out on the network.
    data.fill(0x5A);
    auto reply = platform::icmp_send_echo(handle, address, data, timeout_ms, kPingReplyBufferBytes);
    if (!reply || reply->status != platform::kIpSuccess) return std::nullopt;
    return static_cast<double>(reply->round_trip_ms);
}

// Without replies the times stay 0, so received or loss_pct has to be read to tell that from a
// very fast target.
PingResult ping_summary(const PingTarget& target, std::uint32_t sent, const std::vector<double>& replies) {
    PingResult r;
    r.label = target.first;
    r.address = target.second;
    r.sent = sent;
    r.received = static_cast<std::uint32_t>(replies.size());
    if (!replies.empty()) {
        double sum = 0;
        for (double t : replies)
            sum += t;
        r.avg_ms = sum / static_cast<double>(replies.size());
        r.min_ms = *std::ranges::min_element(replies);
        r.max_ms = *std::ranges::max_element(replies);
    }
    // Jitter is the mean step between neighbouring replies: 10, 14 and 12 ms give (4 + 2) / 2 = 3.
    // A lost echo leaves no gap; the replies around it are compared directly.
    if (replies.size() >= 2) {
        double steps = 0;
        for (std::size_t k = 1; k < replies.size(); ++k)
            steps += std::fabs(replies[k] - replies[k - 1]);
        r.jitter_ms = steps / static_cast<double>(replies.size() - 1);
    }
    // The min keeps the unsigned subtraction from wrapping should there be more replies than
    // echoes. With 10 sent and 9 received the loss is 1 * 100 / 10 = 10 percent.
    r.loss_pct = sent == 0 ? 0.0 : static_cast<double>(sent - std::min(sent, r.received)) * 100.0 / sent;
    return r;
}

// A bad address or a missing ICMP handle is reported as a full loss of count echoes, although none
// was sent. Echoes run one after another, so the call can block for count timeouts plus the
// pauses.
PingResult ping_series(const PingTarget& target, std::uint32_t count, std::chrono::milliseconds pause) {
    const auto address = parse_ipv4(target.second);
    auto handle = platform::icmp_open();
    if (!address || !handle.valid()) return ping_summary(target, count, {});
    std::vector<double> replies;
    for (std::uint32_t echo = 1; echo <= count; ++echo) {
        if (auto ms = icmp_echo(handle, *address, kPingEchoTimeoutMs)) replies.push_back(*ms);
        if (echo < count && pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return ping_summary(target, count, replies);
}

// All targets are checked before the first thread starts, so one bad address refuses the whole
// request.
Result<std::vector<PingResult>> run_ping_test_task(const std::vector<PingTarget>& targets,
                                                   std::chrono::milliseconds pause) {
    if (targets.size() > kMaxPingTargets)
        return fail("Höchstens " + std::to_string(kMaxPingTargets) +
                    " Ziele pro Ping-Test (angefragt: " + std::to_string(targets.size()) + ").");
    // A host name would only ever count as "no answer": it is refused with its reason.
    for (const auto& [label, address] : targets)
        if (!parse_ipv4(address))
            return fail("„" + address + "“ ist keine IPv4-Adresse (z. B. 1.1.1.1); Hostnamen werden nicht "
                        "angepingt. Nichts wurde gesendet.");
    // Shared by the list and the thread's closure, so it lives as long as either needs it. It
    // stays empty when the series throws.
    struct Slot {
        std::optional<PingResult> result;
    };
    std::vector<std::shared_ptr<Slot>> slots;
    std::vector<threads::NamedThread> running;
    for (const auto& target : targets) {
        auto slot = std::make_shared<Slot>();
        slots.push_back(slot);
        auto thread = threads::spawn("", threads::kDefaultStack, [slot, target, pause] {
            try {
                slot->result = ping_series(target, kPingSeriesEchoes, pause);
            } catch (const std::exception&) {
                // A series that fails inside contributes nothing; the others still count.
            }
        });
        if (thread)
            running.push_back(std::move(*thread));
        else
            slot->result = ping_series(target, kPingSeriesEchoes, pause); // no thread: still answer
    }
    // Joining makes each thread's write to its slot visible here; reading earlier would be a data
    // race.
    for (auto& t : running)
        t.join();
    // The slots keep the order of the targets, not of completion. An empty slot is left out, so
    // the list can be shorter than the targets, and results are matched by label or address rather
    // than by index.
    std::vector<PingResult> out;
    for (const auto& slot : slots)
        if (slot->result) out.push_back(std::move(*slot->result));
    return out;
}

} // namespace zz::audits
