// The rollback journal: its file format, its reading rules and the record operations.
#include "core/text.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using namespace zz;
using namespace zz::optimizer;
using ::testing::HasSubstr;

namespace {

// Must stay in step with kSampleText: the masks 0xFF and 0xF0 appear there as 255 and 240, and the
// second event has no English text so that the key message_en is left out.
RollbackJournal sample_journal() {
    RollbackJournal j;
    j.parent_pid = 4242;
    j.started_at_iso = "2024-05-01T10:00:00.123456700+00:00";
    j.last_heartbeat_iso = "2024-05-01T10:00:01+00:00";
    j.suspended_pids = {100, 200};
    j.modified_affinities = {{300, "Discord.exe", 0xFF, 0xF0, "BG-Offload"}};
    j.modified_priorities = {{300, 32}};
    j.timer_resolution_modified = true;
    j.original_power_plan_guid = "381b4222-f694-41f0-9685-ff5bb260df2e";
    j.events = {{"2024-05-01T10:00:00+00:00", "INFO", "Hallo — Welt", "Hello"},
                {"2024-05-01T10:00:01+00:00", "OK", "ohne Englisch", std::nullopt}};
    return j;
}

constexpr std::string_view kSampleText = R"({
  "parent_pid": 4242,
  "started_at_iso": "2024-05-01T10:00:00.123456700+00:00",
  "last_heartbeat_iso": "2024-05-01T10:00:01+00:00",
  "clean_shutdown": false,
  "suspended_pids": [
    100,
    200
  ],
  "modified_affinities": [
    {
      "pid": 300,
      "process_name": "Discord.exe",
      "original_mask": 255,
      "applied_mask": 240,
      "role": "BG-Offload"
    }
  ],
  "modified_priorities": [
    [
      300,
      32
    ]
  ],
  "timer_resolution_modified": true,
  "original_power_plan_guid": "381b4222-f694-41f0-9685-ff5bb260df2e",
  "events": [
    {
      "timestamp_iso": "2024-05-01T10:00:00+00:00",
      "level": "INFO",
      "message": "Hallo — Welt",
      "message_en": "Hello"
    },
    {
      "timestamp_iso": "2024-05-01T10:00:01+00:00",
      "level": "OK",
      "message": "ohne Englisch"
    }
  ]
})";

// Compares through the serialized text, so a field that the serializer leaves out takes no part in
// the comparison.
void expect_same(const RollbackJournal& a, const RollbackJournal& b) {
    EXPECT_EQ(serialize_rollback_journal(a), serialize_rollback_journal(b));
}

// The smallest readable object. It leaves out modified_priorities and original_power_plan_guid,
// which therefore count as optional, and the other cases are made by editing this text.
constexpr std::string_view kMinimal =
    R"({"parent_pid":1,"started_at_iso":"s","last_heartbeat_iso":"h","clean_shutdown":true,"suspended_pids":[],
        "modified_affinities":[],"timer_resolution_modified":false,"events":[]})";

// Replaces the first match only. A pattern that is not found fails the test, because the unchanged
// base would otherwise be loaded and a case expected to be readable would pass without testing its
// edit.
std::string with(std::string_view base, const std::string& from, const std::string& to) {
    std::string s(base);
    auto pos = s.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
    return s;
}

} // namespace

TEST(RollbackJournalFormat, PrettyTextInDeclaredOrderAndBack) {
    EXPECT_EQ(serialize_rollback_journal(sample_journal()), kSampleText);
    auto back = load_rollback_journal(kSampleText);
    ASSERT_TRUE(back) << back.error();
    expect_same(*back, sample_journal());
    EXPECT_FALSE(back->events[1].message_en);

    // An empty list stays on one line and a missing power plan is written as null, unlike a
    // missing message_en, whose key is dropped. The text ends without a newline.
    RollbackJournal empty;
    const auto text = serialize_rollback_journal(empty);
    EXPECT_NE(text.find("\"suspended_pids\": [],"), std::string::npos) << text;
    EXPECT_NE(text.find("\"original_power_plan_guid\": null,"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
}

TEST(RollbackJournalFormat, ReadingRules) {
    auto minimal = load_rollback_journal(kMinimal);
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_TRUE(minimal->modified_priorities.empty());
    EXPECT_FALSE(minimal->original_power_plan_guid);

    // The flag says only whether the text loads; the values that were read are not compared for
    // these cases.
    struct Case {
        std::string text;
        bool readable;
    };
    const std::string base(kMinimal);
    // Unknown keys are skipped, but a repeated key, a missing required key, a byte order mark or
    // anything except white space after the value makes the text unreadable. The array form is
    // read by position in declared order and needs all ten fields, so the one with six fails.
    // Numbers must fit their type: 4294967296 is one too large for a 32-bit pid, while
    // 18446744073709551615 is the largest 64-bit mask and is accepted. A priority entry must have
    // exactly two elements.
    const Case cases[] = {
        {" \t\r\n" + base + "\n ", true},
        {with(base, R"("events":[])", R"("events":[],"future_key":{"a":1})"), true},
        {with(base, R"("events":[])",
              R"("events":[{"timestamp_iso":"t","level":"OK","message":"m","message_en":null}])"),
         true},
        {with(base, R"("timer_resolution_modified":false)",
              R"("timer_resolution_modified":false,"original_power_plan_guid":null)"),
         true},
        {R"([1,"s","h",false,[5],[],[[5,64]],false,null,[]])", true},
        {R"([1,"s","h",false,[5],[]])", false},
        {"\xEF\xBB\xBF" + base, false},
        {base + " x", false},
        {base + "{}", false},
        {with(base, R"("events":[])", R"("events":[],"events":[])"), false},
        {with(base, R"(,"events":[])", ""), false},
        {with(base, R"("parent_pid":1)", R"("parent_pid":4294967296)"), false},
        {with(base, R"("parent_pid":1)", R"("parent_pid":-1)"), false},
        {with(base, R"("suspended_pids":[])", R"("suspended_pids":[1.5])"), false},
        {with(base, R"("timer_resolution_modified":false)",
              R"("timer_resolution_modified":false,"modified_priorities":[[1]])"),
         false},
        {with(base, R"("timer_resolution_modified":false)",
              R"("timer_resolution_modified":false,"modified_priorities":[[1,2,3]])"),
         false},
        {with(base, R"("modified_affinities":[])",
              R"("modified_affinities":[{"pid":1,"process_name":"a","original_mask":1,"applied_mask":1}])"),
         false},
        {with(
             base, R"("modified_affinities":[])",
             R"("modified_affinities":[{"pid":1,"process_name":"a","original_mask":18446744073709551615,"applied_mask":0,"role":"r"}])"),
         true},
        {with(base, R"("events":[])", R"("events":[{"timestamp_iso":"t","level":"OK"}])"), false},
        {with(base, R"("clean_shutdown":true)", R"("clean_shutdown":null)"), false},
        {"", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        auto r = load_rollback_journal(c.text);
        EXPECT_EQ(r.has_value(), c.readable) << c.text << "\n" << (r ? "" : r.error());
    }
}

TEST(RollbackJournalFormat, PathAndTrim) {
    EXPECT_FALSE(rollback_journal_path(std::nullopt));
    EXPECT_EQ(rollback_journal_path(std::filesystem::path("state")),
              std::filesystem::path("state") / "rollback_journal.json");
    // 33 events numbered 0 to 32 are cut to 30 from the front, so 0, 1 and 2 go and "3" becomes
    // the oldest.
    std::vector<WatchdogEvent> events;
    for (int i = 0; i < 33; ++i)
        events.push_back({std::to_string(i), "INFO", "m", std::nullopt});
    trim_watchdog_events(events);
    ASSERT_EQ(events.size(), 30u);
    EXPECT_EQ(events.front().timestamp_iso, "3");
    EXPECT_EQ(events.back().timestamp_iso, "32");
}

// Gives each test a manager whose journal already holds one event, "start", which the event counts
// below include. Constructing the manager does not create the file, so a file at path_ comes from
// a later record operation.
class JournalOps : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        path_ = root() / "rollback_journal.json";
        RollbackJournal j;
        j.parent_pid = 77;
        j.events.push_back({"t", "INFO", "start", std::nullopt});
        manager_ = std::make_shared<WatchdogManager>(j, path_, std::nullopt, std::nullopt, 77, nullptr);
    }
    // Reads the file back rather than the manager's memory, so a test sees what a recovery would
    // load. On a read or parse error it marks the test as failed and returns an empty journal, so
    // the caller can go on without dereferencing an error.
    RollbackJournal on_disk() {
        auto text = files::read_file(path_);
        EXPECT_TRUE(text);
        auto j = load_rollback_journal(text ? *text : "");
        EXPECT_TRUE(j) << (j ? "" : j.error());
        return j ? *j : RollbackJournal{};
    }
    // Tells of a write only if remove_file ran first; otherwise it may see a file from an earlier
    // operation.
    bool written_since_removed() { return std::filesystem::exists(path_); }
    void remove_file() { std::filesystem::remove(path_); }

    std::filesystem::path path_;
    std::shared_ptr<WatchdogManager> manager_;
};

TEST_F(JournalOps, SuspendRegisteredOnceWithOneEventAndOneWrite) {
    watchdog_register_suspend(*manager_, 500);
    auto j = on_disk();
    EXPECT_EQ(j.suspended_pids, std::vector<std::uint32_t>{500});
    ASSERT_EQ(j.events.size(), 2u);
    EXPECT_EQ(j.events[1].level, "INFO");
    EXPECT_EQ(j.events[1].message, "Suspend-Rollback registriert für PID 500.");
    EXPECT_EQ(j.events[1].message_en, "Process 500 is marked to resume during recovery.");
    // The time must carry the offset +00:00, and its fraction is either absent or exactly 3, 6 or
    // 9 digits long.
    EXPECT_TRUE(
        std::regex_match(j.last_heartbeat_iso,
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << j.last_heartbeat_iso;

    // With the file gone, a second registration of the same pid would reveal a write by creating
    // it again. The event count also stays at two, "start" and the first registration.
    remove_file();
    watchdog_register_suspend(*manager_, 500);
    EXPECT_FALSE(written_since_removed());
    EXPECT_EQ(manager_->journal().events.size(), 2u);
}

TEST_F(JournalOps, UnregisterAlwaysRewritesAndLeavesOtherRecords) {
    watchdog_register_suspend(*manager_, 500);
    watchdog_record_priority(*manager_, 500, 32);
    const auto before = manager_->journal().last_heartbeat_iso;
    remove_file();
    // Pid 999 was never registered, yet the call still writes the file, unlike a repeated
    // registration.
    watchdog_unregister_pid(*manager_, 999);
    ASSERT_TRUE(written_since_removed());
    watchdog_unregister_pid(*manager_, 500);
    auto j = on_disk();
    EXPECT_TRUE(j.suspended_pids.empty());
    EXPECT_EQ(j.modified_priorities.size(), 1u);
    // Still "start" and the suspension: neither recording a priority nor unregistering adds an
    // event.
    EXPECT_EQ(j.events.size(), 2u);
    // Comparing as text works because both times share one layout and offset, and '+' sorts before
    // '.' and the digits, so a shorter fraction does not sort after a longer one that extends it.
    EXPECT_GE(j.last_heartbeat_iso, before);
}

TEST_F(JournalOps, FirstAffinityAndPriorityRecordOfAProcessStays) {
    watchdog_record_affinity(*manager_, {10, "a.exe", 0xFF, 0x0F, "BG-Offload"});
    watchdog_record_priority(*manager_, 10, 32);
    remove_file();
    // The original mask offered here, 0x0F, is what the first record applied. Taking it over would
    // lose 0xFF, the state from before the first change, so the call keeps the old record and
    // writes nothing.
    watchdog_record_affinity(*manager_, {10, "a.exe", 0x0F, 0x03, "Gaming-Core"});
    watchdog_record_priority(*manager_, 10, 128);
    EXPECT_FALSE(written_since_removed());
    // A new pid does cause a write, which also brings back the file that on_disk needs.
    watchdog_record_affinity(*manager_, {11, "b.exe", 0x3, 0x1, "Gaming-Core"});
    auto j = on_disk();
    ASSERT_EQ(j.modified_affinities.size(), 2u);
    EXPECT_EQ(j.modified_affinities[0].original_mask, 0xFFu);
    EXPECT_EQ(j.modified_priorities, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 32}}));
    EXPECT_EQ(j.events.size(), 1u);
}

TEST_F(JournalOps, HistoryKeepsTheNewestThirtyAndStatusCountsPending) {
    // "start" and 31 registrations make 32 events. The cut to 30 drops "start" and the event of
    // PID 1, so PID 2 is the oldest left.
    for (std::uint32_t pid = 1; pid <= 31; ++pid)
        watchdog_register_suspend(*manager_, pid);
    auto j = on_disk();
    ASSERT_EQ(j.events.size(), 30u);
    EXPECT_EQ(j.events.back().message, "Suspend-Rollback registriert für PID 31.");
    EXPECT_EQ(j.events.front().message, "Suspend-Rollback registriert für PID 2.");

    watchdog_record_affinity(*manager_, {1, "a.exe", 1, 1, "BG-Offload"});
    watchdog_record_priority(*manager_, 1, 32);
    auto s = manager_->status();
    // The 31 suspensions count one each, while the affinity and priority records of pid 1 together
    // add only one, which gives 32. The trimmed event list has no influence on this number.
    EXPECT_EQ(s.pending_rollback_entries, 32u);
    EXPECT_FALSE(s.armed);
    EXPECT_EQ(s.state_file_path, text::path_utf8(path_));
    const auto reply = json::dump_compact(to_json_value(s));
    // The prefix stops at the opening quote of the path, whose value depends on the test
    // directory. Absent values are written as null here, not left out.
    EXPECT_TRUE(
        reply.starts_with(R"({"armed":false,"watchdog_pid":null,"parent_pid":77,"state_file_path":")"))
        << reply;
    EXPECT_NE(reply.find(R"("pending_rollback_entries":32,"last_recovery_note":null,"events":[)"),
              std::string::npos);
}

TEST_F(JournalOps, WithoutAPathEveryOperationSucceedsAndNothingIsWritten) {
    WatchdogManager m(RollbackJournal{}, std::nullopt, std::nullopt, std::nullopt, 1, nullptr);
    watchdog_register_suspend(m, 5);
    watchdog_record_affinity(m, {5, "a", 1, 1, "BG-Offload"});
    watchdog_record_priority(m, 5, 32);
    watchdog_unregister_pid(m, 5);
    EXPECT_TRUE(save_rollback_journal(std::nullopt, m.journal()));
    EXPECT_EQ(m.status().state_file_path, "");
    // Unregistering removed the suspension of pid 5, but its affinity and priority records remain
    // and add one.
    EXPECT_EQ(m.status().pending_rollback_entries, 1u);
    // The fixture's own manager_ was built with this path but never used, so the check also covers
    // its construction.
    EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(JournalOps, AFailedWriteIsReportedAndItsRecordTakenBack) {
    ASSERT_TRUE(watchdog_register_suspend(*manager_, 1));
    // Arms error 5 for a single write, so it has to be called again before each operation that
    // should fail.
    const auto fail_next_write = [this] { machine([](sim::Machine& m) { m.faults["WriteFile"] = {5, 1}; }); };
    fail_next_write();
    auto suspended = watchdog_register_suspend(*manager_, 2);
    ASSERT_FALSE(suspended);
    EXPECT_THAT(suspended.error(), HasSubstr("Rollback-Journal konnte nicht geschrieben werden"));
    fail_next_write();
    EXPECT_FALSE(watchdog_record_affinity(*manager_, {2, "a.exe", 0xF, 0x1, "BG-Offload"}));
    fail_next_write();
    EXPECT_FALSE(watchdog_record_priority(*manager_, 2, 32));
    fail_next_write();
    EXPECT_FALSE(watchdog_record_power_plan(*manager_, "381b4222-f694-41f0-9685-ff5bb260df2e"));
    fail_next_write();
    EXPECT_FALSE(watchdog_record_timer(*manager_, true));
    // Memory and file agree: none of the failed records is held anywhere.
    const auto memory = manager_->journal();
    EXPECT_EQ(memory.suspended_pids, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(memory.modified_affinities.empty());
    EXPECT_TRUE(memory.modified_priorities.empty());
    EXPECT_FALSE(memory.original_power_plan_guid);
    EXPECT_FALSE(memory.timer_resolution_modified);
    // The fault is used up, so this write succeeds, and the file holds 1 and 3 but not the
    // rejected 2.
    ASSERT_TRUE(watchdog_register_suspend(*manager_, 3));
    EXPECT_EQ(on_disk().suspended_pids, (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(JournalOps, IdentitiesFollowTheRecordsAndTellAReusedPid) {
    const platform::ProcessIdentity discord{"Discord.exe", 1111};
    ASSERT_TRUE(watchdog_register_suspend(*manager_, 40, discord));
    // Names a different process for pid 40. The priority is recorded, but the identity stored with
    // the suspension is kept.
    ASSERT_TRUE(watchdog_record_priority(*manager_, 40, 32, platform::ProcessIdentity{"other.exe", 2}));
    // Without an identity the record is still accepted and pid 41 gets no entry in
    // process_identities.
    ASSERT_TRUE(watchdog_record_affinity(*manager_, {41, "x.exe", 0xF, 0x1, "BG-Offload"}));
    auto j = on_disk();
    ASSERT_EQ(j.process_identities.size(), 1u); // the first identity of a pid stays
    EXPECT_EQ(j.process_identities[0].image_name, "Discord.exe");
    EXPECT_EQ(j.process_identities[0].start_time, 1111u);

    struct Case {
        std::uint32_t pid;
        std::optional<platform::ProcessIdentity> live;
        bool same;
    };
    // A recorded identity needs a live process with the same start time, and with the same name
    // when the name can be read. A pid without a recorded identity matches even if no live process
    // is given.
    for (const auto& c : std::vector<Case>{
             {40, platform::ProcessIdentity{"discord.EXE", 1111}, true}, // name case does not matter
             {40, platform::ProcessIdentity{"", 1111}, true},            // unreadable name: the time decides
             {40, platform::ProcessIdentity{"Discord.exe", 1112}, false}, // reused pid
             {40, platform::ProcessIdentity{"cmd.exe", 1111}, false},
             {40, std::nullopt, false},                                   // gone
             {41, std::nullopt, true},                                    // no identity recorded: older journal
         })
        EXPECT_EQ(journal_process_matches(j, c.pid, c.live), c.same) << c.pid;

    // The identity leaves with the last record that names the pid.
    ASSERT_TRUE(watchdog_unregister_pid(*manager_, 40));
    // The priority record still names pid 40, so its identity must outlive the suspension.
    EXPECT_EQ(on_disk().process_identities.size(), 1u);
    ASSERT_TRUE(watchdog_forget_priority(*manager_, 40));
    EXPECT_TRUE(on_disk().process_identities.empty());
}
