#pragma once
// The ping test: series of ICMP echoes to the user's targets, all at the same time.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/icmp.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::audits {

// Label first, dotted IPv4 address second.
using PingTarget = std::pair<std::string, std::string>;

struct PingResult {
    std::string label;
    std::string address;
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    double min_ms = 0;
    double avg_ms = 0;
    double max_ms = 0;
    double jitter_ms = 0;
    double loss_pct = 0;
};
void to_json(Json& j, const PingResult& r);

inline constexpr std::uint32_t kPingSeriesEchoes = 10;
inline constexpr std::uint32_t kPingEchoTimeoutMs = 1000;
inline constexpr std::chrono::milliseconds kPingEchoPause{200};
inline constexpr std::uint32_t kPingReplyBufferBytes = 136;
// One thread and one ICMP handle per target: the page may not ask for more at once.
inline constexpr std::size_t kMaxPingTargets = 16;

// Dotted decimal only; host names and IPv6 are not resolved.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);

// One echo; its reply time in milliseconds, or none when nothing or a non-success
// reply came back.
std::optional<double> icmp_echo(const platform::IcmpHandle& handle, std::array<std::uint8_t, 4> address,
                                std::uint32_t timeout_ms);

// The figures of a series from its reply times in arrival order.
PingResult ping_summary(const PingTarget& target, std::uint32_t sent, const std::vector<double>& replies);

PingResult ping_series(const PingTarget& target, std::uint32_t count,
                       std::chrono::milliseconds pause = kPingEchoPause);

// Every target in a thread of its own; the results in the targets' order. More than
// kMaxPingTargets targets are refused before anything is pinged.
Result<std::vector<PingResult>> run_ping_test_task(const std::vector<PingTarget>& targets,
                                                   std::chrono::milliseconds pause = kPingEchoPause);

} // namespace zz::audits
