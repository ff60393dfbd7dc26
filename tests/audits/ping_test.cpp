/*
 * Checks pinging from the inside out: address parsing, the figures for a list of reply times, one
 * series, several series at once, and finally the shell command. The simulated hosts answer from a
 * scripted list, and their next counter shows whether an echo was sent at all. Bad input is
 * handled differently by level: a single series reports it as total loss, while the task and the
 * command refuse the whole request before sending. Pauses are set to 0 ms where timing does not
 * matter.
 */
#include "audits/ping.hpp"

#include "shell/dispatcher.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace zz;
using audits::PingTarget;

namespace {

// The last field says that an answer arrived and the first is its status. Both count: an answer
// that arrives with a status other than 0 is still a loss.
sim::PingAnswer reply(std::uint32_t ms) {
    return {0, ms, true};
}
sim::PingAnswer lost() {
    return {0, 0, false};
}

} // namespace

// Four decimal parts from 0 to 255 are required, with no leading zero, sign, surrounding space or
// suffix. Host names and IPv6 text give no value instead of being resolved.
TEST(PingAddress, OnlyDottedDecimalIpv4Parses) {
    EXPECT_EQ(audits::parse_ipv4("192.168.178.1"), (std::array<std::uint8_t, 4>{192, 168, 178, 1}));
    EXPECT_EQ(audits::parse_ipv4("0.0.0.0"), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    for (const char* bad : {"localhost", "::1", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ",
                            " 1.2.3.4", "1..3.4", "", "1.2.3.-4", "1234.1.1.1", "8.8.8.8/32"})
        EXPECT_FALSE(audits::parse_ipv4(bad)) << bad;
}

// Of 10 sent, 3 came back: the mean is (12 + 15 + 12) / 3 = 13 and the loss 7 / 10 = 70 %. Jitter
// follows arrival order, with steps 12 to 15 and 15 to 12, both 3; sorting the times first would
// give steps of 0 and 3.
TEST(PingSummary, FiguresFollowTheReplyTimesInArrivalOrder) {
    const PingTarget t{"Server", "10.0.0.1"};
    auto r = audits::ping_summary(t, 10, {12, 15, 12});
    EXPECT_EQ(r.received, 3u);
    EXPECT_DOUBLE_EQ(r.min_ms, 12);
    EXPECT_DOUBLE_EQ(r.avg_ms, 13);
    EXPECT_DOUBLE_EQ(r.max_ms, 15);
    EXPECT_DOUBLE_EQ(r.jitter_ms, 3);
    EXPECT_DOUBLE_EQ(r.loss_pct, 70);

    // One reply has no neighbour to differ from, so the jitter is 0.
    r = audits::ping_summary(t, 10, {21});
    EXPECT_DOUBLE_EQ(r.jitter_ms, 0);
    EXPECT_DOUBLE_EQ(r.min_ms, 21);
    EXPECT_DOUBLE_EQ(r.avg_ms, 21);
    EXPECT_DOUBLE_EQ(r.max_ms, 21);
    EXPECT_DOUBLE_EQ(r.loss_pct, 90);

    // Nothing sent must not lead to a division by zero; the loss is 0 rather than 100.
    r = audits::ping_summary(t, 0, {});
    EXPECT_DOUBLE_EQ(r.loss_pct, 0);

    // Pins the field names, their order and the number forms: counts are whole numbers, while
    // times and percentages keep their ".0".
    EXPECT_EQ(Json(audits::ping_summary(t, 10, {12, 15, 12})).dump(),
              R"({"label":"Server","address":"10.0.0.1","sent":10,"received":3,"min_ms":12.0,"avg_ms":13.0,)"
              R"("max_ms":15.0,"jitter_ms":3.0,"loss_pct":70.0})");
}

class PingSim : public zz::testing::SimMachineTest {};

// The script holds 4 + 6 = 10 answers, one for each echo. The time-out lies between 12 and 15, yet
// the jitter stays 3, because the steps are taken between the replies that did arrive.
TEST_F(PingSim, SeriesCountsLostAndFailedRepliesAsLoss) {
    machine([](sim::Machine& m) {
        // Three replies, one time-out, six destination-unreachable answers from a router.
        m.network.ping_hosts["10.0.0.1"].answers = {reply(12), lost(), reply(15), reply(12)};
        for (int i = 0; i < 6; ++i)
            m.network.ping_hosts["10.0.0.1"].answers.push_back({11003, 1, true});
    });
    auto r = audits::ping_series({"Server", "10.0.0.1"}, 10, std::chrono::milliseconds(0));
    EXPECT_EQ(r.sent, 10u);
    EXPECT_EQ(r.received, 3u);
    EXPECT_DOUBLE_EQ(r.avg_ms, 13);
    EXPECT_DOUBLE_EQ(r.jitter_ms, 3);
    EXPECT_DOUBLE_EQ(r.loss_pct, 70);
    // The series has to close its ICMP handle when it ends.
    EXPECT_EQ(state().network.open_icmp_handles, 0);
}

// Sent is reported as 10 although nothing leaves the machine, so such a target looks like one that
// does not answer: average 0, loss 100 %. The loopback host has a reply ready, which shows that
// the missing handle alone causes the second loss.
TEST_F(PingSim, UnparsedAddressesAndAMissingHandleSendNothing) {
    machine([](sim::Machine& m) { m.network.ping_hosts["127.0.0.1"].answers = {reply(1)}; });
    for (const char* address : {"localhost", "::1", "example.org"}) {
        auto r = audits::ping_series({"x", address}, 10, std::chrono::milliseconds(0));
        EXPECT_EQ(r.sent, 10u) << address;
        EXPECT_EQ(r.received, 0u) << address;
        EXPECT_DOUBLE_EQ(r.avg_ms, 0) << address;
        EXPECT_DOUBLE_EQ(r.loss_pct, 100) << address;
    }
    machine([](sim::Machine& m) { m.faults["IcmpCreateFile"] = {87, 1}; });
    auto r = audits::ping_series({"lo", "127.0.0.1"}, 10, std::chrono::milliseconds(0));
    EXPECT_EQ(r.received, 0u);
    EXPECT_DOUBLE_EQ(r.loss_pct, 100);
    EXPECT_EQ(state().network.ping_hosts["127.0.0.1"].next, 0u); // nothing was sent
    EXPECT_EQ(state().network.open_icmp_handles, 0);
}

TEST_F(PingSim, TestRunsTargetsAtOnceAndKeepsTheirOrder) {
    machine([](sim::Machine& m) {
        m.network.ping_hosts["10.0.0.1"].answers = {reply(30)};
        m.network.ping_hosts["10.0.0.2"].answers = {reply(5)};
    });
    // An empty target list is a success with an empty result, not an error.
    EXPECT_TRUE(audits::run_ping_test_task({})->empty());

    // The slowest reply stands first and the fastest last, and the middle host has no scripted
    // answers. Results stored in order of completion could therefore come out in another order
    // than the targets.
    const std::vector<PingTarget> targets = {{"Fern", "10.0.0.1"}, {"Tot", "10.9.9.9"}, {"Nah", "10.0.0.2"}};
    const auto started = std::chrono::steady_clock::now();
    auto results = audits::run_ping_test_task(targets, std::chrono::milliseconds(20));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[0].label, "Fern");
    EXPECT_DOUBLE_EQ((*results)[0].avg_ms, 30);
    EXPECT_EQ((*results)[1].label, "Tot");
    EXPECT_DOUBLE_EQ((*results)[1].loss_pct, 100);
    EXPECT_EQ((*results)[2].address, "10.0.0.2");
    // Run side by side, the three series need about 9 * 20 = 180 ms, which leaves a wide margin
    // below the limit.
    EXPECT_DOUBLE_EQ((*results)[2].avg_ms, 5);
    // Three series of nine pauses each, one after another, would take 540 ms.
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

// One target above the limit of 16 is enough for a refusal; the list is not cut down to the
// permitted length.
TEST_F(PingSim, TooManyTargetsAreRefusedBeforeAnyEcho) {
    machine([](sim::Machine& m) { m.network.ping_hosts["10.0.0.1"].answers = {reply(1)}; });
    std::vector<PingTarget> targets(audits::kMaxPingTargets + 1, PingTarget{"x", "10.0.0.1"});
    auto results = audits::run_ping_test_task(targets, std::chrono::milliseconds(0));
    ASSERT_FALSE(results);
    EXPECT_NE(results.error().find("Höchstens 16 Ziele"), std::string::npos);
    EXPECT_EQ(state().network.ping_hosts["10.0.0.1"].next, 0u);
}

// One bad address refuses the whole list, even though a valid target stands before it, so the
// addresses are checked before the first series starts.
TEST_F(PingSim, HostNamesAndOtherNonAddressesAreRefusedBeforeAnyEcho) {
    machine([](sim::Machine& m) { m.network.ping_hosts["10.0.0.1"].answers = {reply(1)}; });
    for (const char* bad : {"valve.net", "", "10.0.0", "10.0.0.256", "::1"}) {
        auto results = audits::run_ping_test_task({{"ok", "10.0.0.1"}, {"bad", bad}}, std::chrono::milliseconds(0));
        ASSERT_FALSE(results) << bad;
        EXPECT_EQ(results.error(), std::string("„") + bad +
                                       "“ ist keine IPv4-Adresse (z. B. 1.1.1.1); Hostnamen werden nicht angepingt. "
                                       "Nichts wurde gesendet.");
    }
    EXPECT_EQ(state().network.ping_hosts["10.0.0.1"].next, 0u);
}

// Each target must be a pair of two strings, label then address. A bare string, a pair with too
// few or too many parts, a number as address, an object and a missing field are refused, and the
// message has to name "targets".
TEST_F(PingSim, CommandRefusesMalformedTargetsBeforeAnyEcho) {
    machine([](sim::Machine& m) { m.network.ping_hosts["10.0.0.1"].answers = {reply(7)}; });
    const auto table = shell::build_command_table();
    const auto* command = table.find("run_ping_test");
    // The lambda below dereferences this pointer, so the test must stop here when the command is
    // not registered.
    ASSERT_NE(command, nullptr);
    StateRegistry states;
    auto call = [&](Json args) {
        return shell::run_command(*command, shell::Invocation{"run_ping_test", args, {}}, states);
    };
    for (const char* bad :
         {R"({"targets":"10.0.0.1"})", R"({"targets":[["a"]]})", R"({"targets":[["a","10.0.0.1","x"]]})",
          R"({"targets":[["a",1]]})", R"({"targets":[{"label":"a","address":"10.0.0.1"}]})", "{}"}) {
        auto r = call(Json::parse(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().find("targets"), std::string::npos) << bad << ": " << r.error();
    }
    EXPECT_EQ(state().network.ping_hosts["10.0.0.1"].next, 0u);
    auto r = call(Json::parse(R"({"targets":[["Server","10.0.0.1"]]})"));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0]["avg_ms"], 7.0);
}
