// The dispatcher: exact names, argument reading with its error texts, shared
// states, the two threads, and the registered table against the protocol.
#include "shell/dispatcher.hpp"

#include "app/startup.hpp"
#include "optimizer/watchdog.hpp"
#include "shell/command_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <latch>
#include <map>
#include <random>
#include <set>

using namespace zz;
using namespace zz::shell;
using namespace std::chrono_literals;

namespace {

// Harness manages one instance of this. Its value 41 reappears in the reply of
// trim_single_process, which shows that the state reached the command.
struct Probe {
    static constexpr std::string_view kStateKey = "probe";
    int value = 41;
};
// No test hands this type to a registry, so a command asking for it fails with its key
// missingState in the error text.
struct Unregistered {
    static constexpr std::string_view kStateKey = "missingState";
};

// A record argument with two required fields, used by save_profile.
struct Profile {
    std::string id;
    std::uint32_t level = 0;
};

} // namespace

template <> struct zz::json::Read<Profile> {
    // Accepts an object or an array: ["p",2] gives id p and level 2. The reads only fill p, and
    // finish() decides between the record and the error, so an object with just an id ends as a
    // missing field `level`.
    static Result<Profile> from(const Json& v) {
        Profile p;
        RecordReader r(v, "Profile", {"id", "level"});
        r.required(p.id).required(p.level);
        return r.finish(std::move(p));
    }
    static std::string name() { return "Profile"; }
};

namespace {

// Commands shaped like the protocol's, to drive every argument rule.
CommandTable argument_table() {
    CommandTable t;
    // The arg and state entries after the function stand in the order of its parameters. That
    // order also decides which missing or invalid value is reported first.
    t.add(
        "trim_single_process", CommandThread::Ui,
        [](std::uint32_t pid, const std::shared_ptr<Probe>& probe) -> CommandReply {
            return Json{{"pid", pid}, {"probe", probe->value}};
        },
        arg<std::uint32_t>("pid"), state<Probe>());
    // An absent key and an explicit null both arrive as an empty optional, and the reply shows
    // them as null.
    t.add(
        "set_sound_eq_options", CommandThread::Ui,
        [](std::optional<bool> eq, std::optional<bool> auto_switch) -> CommandReply {
            return Json{{"eq", eq ? Json(*eq) : Json()}, {"auto", auto_switch ? Json(*auto_switch) : Json()}};
        },
        arg<std::optional<bool>>("eqEnabled"), arg<std::optional<bool>>("autoSwitchEnabled"));
    t.add(
        "set_autostart_enabled", CommandThread::Ui, [](bool enable) -> CommandReply { return Json(enable); },
        arg<bool>("enable"));
    t.add(
        "set_voice_fx_settings", CommandThread::Ui,
        [](float pitch, std::int32_t speed) -> CommandReply {
            return Json{{"pitch", pitch}, {"speed", speed}};
        },
        arg<float>("pitch"), arg<std::int32_t>("speed"));
    t.add(
        "save_profile", CommandThread::Ui,
        [](Profile p, std::vector<std::uint32_t> ids) -> CommandReply {
            return Json{{"id", p.id}, {"level", p.level}, {"ids", ids}};
        },
        arg<Profile>("profile"), arg<std::vector<std::uint32_t>>("appIds"));
    // The argument stands before the state, so an empty object fails on enable and the missing
    // state only shows once enable is valid.
    t.add(
        "needs_missing_state", CommandThread::Ui,
        [](bool, const std::shared_ptr<Unregistered>&) -> CommandReply { return Json(); },
        arg<bool>("enable"), state<Unregistered>());
    t.add(
        "throws", CommandThread::Ui, [](std::string what) -> CommandReply { throw std::runtime_error(what); },
        arg<std::string>("what"));
    // Sleeps for the given time on a worker, so a test can tell from the clock whether two runs
    // overlapped.
    t.add(
        "slow_pool", CommandThread::Pool,
        [](std::uint32_t ms) -> CommandReply {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return Json(ms);
        },
        arg<std::uint32_t>("ms"));
    // Throws on a worker thread and not in a UI job. The exception still has to become an error
    // reply.
    t.add("pool_throws", CommandThread::Pool, []() -> CommandReply { throw std::runtime_error("kaputt"); });
    return t;
}

// The UI thread: jobs wait until the test runs them, one at a time, in order.
struct UiQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    // The returned function keeps a pointer to this queue, so the queue must outlive everything
    // that may still post to it.
    UiPoster poster() {
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        };
    }
    // Runs jobs until the queue is empty and returns how many ran. Jobs posted by a running job
    // are included in the same call.
    std::size_t run_all() {
        std::size_t n = 0;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty()) return n;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs outside the lock, since a job that posts another one would otherwise block on
            // the mutex its own thread holds.
            job();
            ++n;
        }
    }
};

// Connects a dispatcher for the given table to a hand-driven UI queue and a pool of four workers.
struct Harness {
    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
    // Declared before the dispatcher, so it is destroyed after the harness has released the
    // dispatcher that posts to it.
    UiQueue ui;
    std::shared_ptr<Dispatcher> dispatcher;
    explicit Harness(CommandTable table) {
        // Only Probe is managed. The error for missingState depends on Unregistered staying out.
        states->manage(std::make_shared<Probe>());
        dispatcher =
            std::make_shared<Dispatcher>(std::make_shared<const CommandTable>(std::move(table)), states,
                                         ui.poster(), std::make_shared<threads::WorkerPool>(4, "test-pool"));
    }
    // Calls a command and waits for its one answer (running the UI queue).
    CommandReply call(const std::string& name, std::variant<Json, std::string> args) {
        // The promise and the counter are shared with the callback, so an answer that comes after
        // this call has given up does not touch dead locals.
        auto promise = std::make_shared<std::promise<CommandReply>>();
        auto future = promise->get_future();
        auto answers = std::make_shared<std::atomic<int>>(0);
        invoke_handler(dispatcher)({name, std::move(args), [promise, answers](CommandReply r) {
                                        // Only the first answer is passed on, because setting a
                                        // promise twice throws.
                                        if (answers->fetch_add(1) == 0) promise->set_value(std::move(r));
                                    }});
        // The calling thread plays the UI thread here. With up to 2000 rounds of about a
        // millisecond each, a command has roughly two seconds to answer.
        for (int i = 0; i < 2000 && future.wait_for(0ms) != std::future_status::ready; ++i) {
            ui.run_all();
            future.wait_for(1ms);
        }
        EXPECT_EQ(future.wait_for(0ms), std::future_status::ready) << name << " was not answered";
        // After a timeout this returns an error instead of calling get(), which would block the
        // test forever.
        return future.wait_for(0ms) == std::future_status::ready ? future.get() : fail("no answer");
    }
};

// A success becomes a text in angle brackets with the reply in it, so a case that expected an
// error fails with the actual reply on show.
std::string error_of(const CommandReply& r) {
    return r ? "<ok " + json::dump_compact(*r) + ">" : r.error();
}

} // namespace

TEST(Dispatcher, NamesMatchExactly) {
    Harness h(argument_table());
    EXPECT_EQ(error_of(h.call("Set_Autostart_Enabled", Json{{"enable", true}})),
              "Command Set_Autostart_Enabled not found");
    // The name is echoed unchanged, so its trailing space makes two spaces before "not found".
    EXPECT_EQ(error_of(h.call("set_autostart_enabled ", Json{{"enable", true}})),
              "Command set_autostart_enabled  not found");
    EXPECT_EQ(error_of(h.call("set_autostart", Json{{"enable", true}})), "Command set_autostart not found");
    Invocation unknown{"nope", Json::object(), nullptr};
    // A false result leaves the invocation with the caller, including its command name.
    EXPECT_FALSE(h.dispatcher->dispatch_command(unknown));
    EXPECT_EQ(unknown.command, "nope") << "dropped, not consumed";
}

TEST(Dispatcher, BadArgumentsGetTheirExactTexts) {
    Harness h(argument_table());
    struct Case {
        std::string command;
        std::variant<Json, std::string> args;
        std::string error;
    };
    // The integer cases sit just outside the ranges: 4294967296 is one above the largest u32, and
    // 2147483648 is one above the largest i32. An array body has no keys and so counts as a
    // missing key, while a bytes body gets its own text naming the first argument. A bad element
    // inside appIds is reported under the key of the whole list.
    const Case cases[] = {
        {"set_autostart_enabled", Json::object(),
         "command set_autostart_enabled missing required key enable"},
        {"set_autostart_enabled", Json::array({true}),
         "command set_autostart_enabled missing required key enable"},
        {"set_autostart_enabled", Json{{"enable", nullptr}},
         "invalid args `enable` for command `set_autostart_enabled`: invalid type: null, expected a boolean"},
        {"set_autostart_enabled", Json{{"enable", "true"}},
         "invalid args `enable` for command `set_autostart_enabled`: invalid type: string \"true\", expected "
         "a boolean"},
        {"set_autostart_enabled", std::string("raw"),
         "command set_autostart_enabled expected a value for key enable but the IPC call used a bytes "
         "payload"},
        {"set_sound_eq_options", std::string("raw"),
         "command set_sound_eq_options expected a value for key eqEnabled but the IPC call used a bytes "
         "payload"},
        {"trim_single_process", Json{{"pid", -1}},
         "invalid args `pid` for command `trim_single_process`: invalid value: integer `-1`, expected u32"},
        {"trim_single_process", Json{{"pid", 4294967296ull}},
         "invalid args `pid` for command `trim_single_process`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"trim_single_process", Json{{"pid", 12.5}},
         "invalid args `pid` for command `trim_single_process`: invalid type: floating point `12.5`, "
         "expected u32"},
        {"set_voice_fx_settings", Json{{"pitch", 1}, {"speed", 2147483648ll}},
         "invalid args `speed` for command `set_voice_fx_settings`: invalid value: integer `2147483648`, "
         "expected i32"},
        {"set_voice_fx_settings", Json{{"speed", 1}},
         "command set_voice_fx_settings missing required key pitch"},
        {"save_profile", Json{{"profile", {{"id", "a"}}}, {"appIds", Json::array()}},
         "invalid args `profile` for command `save_profile`: missing field `level`"},
        {"save_profile", Json{{"profile", {{"id", "a"}, {"level", 1}}}, {"appIds", {1, "2"}}},
         "invalid args `appIds` for command `save_profile`: invalid type: string \"2\", expected u32"},
        // The first failing read decides, in the command's order; states come in that order too.
        {"needs_missing_state", Json::object(), "command needs_missing_state missing required key enable"},
        {"needs_missing_state", Json{{"enable", true}},
         "state not managed for field `missingState` on command `needs_missing_state`"},
        {"throws", Json{{"what", "Festplatte voll"}}, "Befehl throws wurde abgebrochen: Festplatte voll"},
        {"pool_throws", Json::object(), "Befehl pool_throws wurde abgebrochen: kaputt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(h.call(c.command, c.args)), c.error) << c.command;
}

TEST(Dispatcher, GoodArgumentsAndOptionals) {
    Harness h(argument_table());
    // The additional key unread is ignored and does not cause an error.
    EXPECT_EQ(*h.call("trim_single_process", Json{{"pid", 1234}, {"unread", "x"}}),
              (Json{{"pid", 1234}, {"probe", 41}}));
    EXPECT_EQ(*h.call("set_sound_eq_options", Json::object()), (Json{{"eq", nullptr}, {"auto", nullptr}}));
    EXPECT_EQ(*h.call("set_sound_eq_options", Json{{"eqEnabled", nullptr}, {"autoSwitchEnabled", false}}),
              (Json{{"eq", nullptr}, {"auto", false}}));
    // An array body holds no named values. For optional arguments that means empty, where a
    // required one would be reported as missing.
    EXPECT_EQ(*h.call("set_sound_eq_options", Json::array({1})), (Json{{"eq", nullptr}, {"auto", nullptr}}));
    // A whole number is accepted for a float argument, so 3 arrives as 3.0.
    auto v = h.call("set_voice_fx_settings", Json{{"pitch", 3}, {"speed", -5}});
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)["pitch"].get<double>(), 3.0);
    // The profile is given as an array here and its fields are taken by position.
    EXPECT_EQ(*h.call("save_profile", Json::parse(R"({"profile":["p",2],"appIds":[7,8]})")),
              Json::parse(R"({"id":"p","level":2,"ids":[7,8]})"));
}

TEST(Dispatcher, UiCommandsWaitForTheUiThreadPoolCommandsDoNot) {
    Harness h(argument_table());
    std::atomic<int> answered{0};
    Invocation ui_call{"set_autostart_enabled", Json{{"enable", true}}, [&](CommandReply) { ++answered; }};
    EXPECT_TRUE(h.dispatcher->dispatch_command(ui_call));
    // Gives a command that wrongly ran on another thread time to show up in the counter.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answered.load(), 0) << "a UI command runs only on the UI thread";
    // Exactly one job must have been posted, and running it delivers the answer on this thread.
    EXPECT_EQ(h.ui.run_all(), 1u);
    EXPECT_EQ(answered.load(), 1);

    // Two runs of one pool command at once, and a UI command answered while they run.
    std::latch both(2);
    std::atomic<int> pool_answers{0};
    for (int i = 0; i < 2; ++i) {
        Invocation slow{"slow_pool", Json{{"ms", 300}}, [&](CommandReply r) {
                            EXPECT_TRUE(r);
                            ++pool_answers;
                            both.count_down();
                        }};
        EXPECT_TRUE(h.dispatcher->dispatch_command(slow));
    }
    // The clock starts once both 300 ms runs are dispatched. The UI command must be answered
    // within 250 ms, while neither run can be done. Both runs must then be finished before 550 ms,
    // which two runs in a row, taking about 600 ms, would miss.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.call("set_autostart_enabled", Json{{"enable", false}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_EQ(pool_answers.load(), 0);
    both.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 550ms) << "the two runs overlap";
}

TEST(Dispatcher, RegisteredCommandsMatchTheProtocol) {
    // Indexed by name. The insertion below also fails on a name that the protocol lists twice.
    std::map<std::string_view, const zz::testing::ProtocolCommand*> protocol;
    for (const auto& c : zz::testing::kProtocol)
        ASSERT_TRUE(protocol.emplace(c.name, &c).second) << c.name;
    std::map<std::string_view, std::string_view> key_of(zz::testing::kStateKeys.begin(),
                                                        zz::testing::kStateKeys.end());

    const auto table = build_command_table();
    EXPECT_FALSE(table.commands().empty());
    // Walks the registered commands only, so a protocol command that is not registered does not
    // fail this test.
    for (const auto& c : table.commands()) {
        SCOPED_TRACE(c.name);
        auto it = protocol.find(c.name);
        ASSERT_NE(it, protocol.end()) << "not a command of the protocol";
        const auto& p = *it->second;
        EXPECT_EQ(thread_label(c.thread), p.thread);
        std::vector<std::string> args, states, want_args, want_states;
        for (const auto& param : c.params)
            (param.is_state ? states : args).push_back(param.key);
        for (const auto& a : p.args)
            want_args.emplace_back(a.key);
        // The protocol names states differently from the registry, so each name is translated to
        // its key first. An unknown name makes at() throw.
        for (const auto& s : p.states)
            want_states.emplace_back(key_of.at(s));
        // Arguments are compared in their order. States are sorted on both sides first, so only
        // the set of them counts.
        EXPECT_EQ(args, want_args);
        std::ranges::sort(states);
        std::ranges::sort(want_states);
        EXPECT_EQ(states, want_states);
    }
}

TEST(Dispatcher, CommandListNamesTheArgumentKeysInOrder) {
    // With true, a third column lists the argument keys. States do not appear there:
    // trim_single_process shows pid but not probe. A command without arguments keeps the tab
    // before its empty column.
    const auto text = command_list_text(argument_table(), true);
    for (const auto* line :
         {"trim_single_process\tui\tpid\n", "set_sound_eq_options\tui\teqEnabled,autoSwitchEnabled\n",
          "save_profile\tui\tprofile,appIds\n", "needs_missing_state\tui\tenable\n", "pool_throws\tpool\t\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    // Position 0 means the text begins with this line, for the command that was added first.
    // Without the flag the line ends after the thread.
    EXPECT_EQ(command_list_text(argument_table()).find("trim_single_process\tui\n"), 0u);
}

TEST(Dispatcher, WatchdogCommandsAnswerWithTheStatus) {
    // The 321 passed here comes back as parent_pid in the status below.
    auto spine = start_spine({"prog"}, std::nullopt, 321, nullptr);
    UiQueue ui;
    auto dispatcher = make_dispatcher(spine.states, ui.poster());
    std::optional<CommandReply> got;
    invoke_handler(dispatcher)(
        {"verify_watchdog_heartbeat", Json::object(), [&](CommandReply r) { got = r; }});
    // The command waits in the queue until this runs it, so got is empty before this line.
    ui.run_all();
    ASSERT_TRUE(got && *got);
    const auto text = json::dump_compact(**got);
    // Compares the serialized text and not the parsed values, which also pins the order of the
    // leading keys.
    EXPECT_TRUE(
        text.starts_with(R"({"armed":false,"watchdog_pid":null,"parent_pid":321,"state_file_path":"",)"))
        << text;
    EXPECT_EQ((**got)["events"].back()["message"], "Der Watchdog konnte nicht neu gestartet werden.");
    got.reset();
    invoke_handler(dispatcher)(
        {"get_watchdog_status", std::string("bytes"), [&](CommandReply r) { got = r; }});
    ui.run_all();
    ASSERT_TRUE(got && *got) << "it reads no argument, so a bytes body does not matter";
    EXPECT_EQ((**got)["events"].size(), 3u);
}

namespace {

// Builds an arbitrary JSON value. Containers are only possible up to depth 3, because deeper calls
// draw from the seven scalar cases, and that bounds the recursion.
Json random_json(std::mt19937& rng, int depth) {
    // Gives a number from 0 to n - 1, so n must be at least 1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Most of these are argument and field names of the test table, so random objects often get
    // past the missing-key check and reach the value readers.
    static const std::vector<std::string> keys = {"pid",    "enable", "eqEnabled", "autoSwitchEnabled",
                                                  "pitch",  "speed",  "profile",   "appIds",
                                                  "id",     "level",  "ms",        "what",
                                                  "config", ""};
    switch (depth > 3 ? pick(7) : pick(9)) {
    case 0:
        return nullptr;
    case 1:
        return pick(2) == 0;
    case 2:
        // A 32-bit random number minus 0, 2^31 or 2^32. The results run from -2^32 to 2^32 - 1 and
        // so fall on both sides of the i32 and u32 limits.
        return static_cast<std::int64_t>(rng()) - (1ll << 31) * pick(3);
    case 3:
        // Shifts by 0 to 39 bits. Bits pushed beyond 64 are dropped, which is well defined for an
        // unsigned type.
        return static_cast<std::uint64_t>(rng()) << pick(40);
    case 4:
        return std::uniform_real_distribution<double>(-1e12, 1e12)(rng);
    case 5:
        return std::string(static_cast<std::size_t>(pick(8)), static_cast<char>('a' + pick(26)));
    case 6:
        // One two-byte and one three-byte UTF-8 character, to get text that is not ASCII into the
        // arguments and error messages.
        return "\xC3\xA4\xE2\x80\x94";
    case 7: {
        Json a = Json::array();
        for (int i = pick(5); i > 0; --i)
            a.push_back(random_json(rng, depth + 1));
        return a;
    }
    default: {
        Json o = Json::object();
        // Draws up to five keys. A repeated key overwrites the earlier value, so the object may
        // end up smaller.
        for (int i = pick(6); i > 0; --i)
            o[keys[static_cast<std::size_t>(pick(static_cast<int>(keys.size())))]] =
                random_json(rng, depth + 1);
        return o;
    }
    }
}

} // namespace

TEST(Dispatcher, RandomArgumentsNeverCrashAndAreAlwaysAnsweredOnce) {
    auto spine = start_spine({"prog"}, std::nullopt, 1, nullptr);
    // The shaped commands below use the states of the spine, which would otherwise lack the Probe.
    spine.states->manage(std::make_shared<Probe>());
    UiQueue ui;
    auto real = make_dispatcher(spine.states, ui.poster());
    auto shaped =
        std::make_shared<Dispatcher>(std::make_shared<const CommandTable>(argument_table()), spine.states,
                                     ui.poster(), std::make_shared<threads::WorkerPool>(2, "fuzz-pool"));
    std::vector<std::pair<std::shared_ptr<Dispatcher>, std::string>> targets;
    const auto real_table = build_command_table();
    const auto shaped_table = argument_table();
    for (const auto& c : real_table.commands())
        targets.emplace_back(real, c.name);
    // slow_pool is left out because a random ms can be any u32, and the largest would sleep for
    // about 49 days.
    for (const auto& c : shaped_table.commands())
        if (c.name != "slow_pool") targets.emplace_back(shaped, c.name);

    // The fixed seed repeats the same sequence of calls as long as the target list is unchanged.
    // How far a run gets along it depends on the time limit.
    std::mt19937 rng(20240501);
    std::atomic<int> answers{0};
    int calls = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until && calls < 20000) {
        const auto& [d, name] = targets[rng() % targets.size()];
        std::variant<Json, std::string> args = random_json(rng, 0);
        // About one call in ten carries a bytes body of 0 to 15 bytes instead of JSON.
        if (rng() % 10 == 0) args = std::string(rng() % 16, '\x01');
        // Only the number of answers matters here, so successes and errors count alike.
        invoke_handler(d)({name, std::move(args), [&](CommandReply) { ++answers; }});
        ++calls;
        // Runs the waiting UI jobs every 64 calls, so the queue does not grow over the whole run.
        if (calls % 64 == 0) ui.run_all();
    }
    // Runs the jobs left from the last incomplete batch. The wait below does not run the queue, so
    // their answers would never come.
    ui.run_all();
    // Some commands do real work (the demo texture folder is generated and encoded).
    for (int i = 0; i < 10000 && answers.load() < calls; ++i)
        std::this_thread::sleep_for(2ms);
    // Equality catches a command that stayed silent and also one that had answered twice by now.
    EXPECT_EQ(answers.load(), calls);
}
