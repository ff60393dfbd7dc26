/*
 * Checks how the turbo chooses, tunes and activates a Windows power plan, and how it records the
 * former plan so that it can be restored. Most tests replace powercfg with scripted answers, run
 * the turbo step and compare three things: the turbo state, the watchdog's journal and the exact
 * command lines in the machine's tool log. The last test uses the simulated machine's own tools
 * instead, so the effects show up in its plans and boot entry. Turbo state and journal have to
 * stay in step: both hold the former plan after a switch, and neither holds it after a failure.
 */
#include "optimizer/power_plan.hpp"

#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/turbo_switches.hpp"
#include "platform/tools.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace zz;
using namespace zz::optimizer;
using ::testing::HasSubstr;

namespace {

constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kPowercfg = "powercfg.exe\" ";

// Builds a powercfg answer that applies only to exactly these arguments. A start_error other than
// zero means the process does not start at all, which callers must report differently from a
// nonzero exit code.
sim::Tool tool(std::vector<std::string> args, int exit_code, std::string out, std::uint32_t start_error = 0) {
    sim::Tool t;
    t.program = "powercfg.exe";
    t.args = std::move(args);
    t.match_args = true;
    t.exit_code = exit_code;
    t.stdout_text = std::move(out);
    t.start_error = start_error;
    return t;
}

// Imitates one line of powercfg output; the trailing star is how powercfg marks the active plan.
std::string scheme_line(const std::string& guid, const std::string& name, bool active = false) {
    return "Power Scheme GUID: " + guid + "  (" + name + ")" + (active ? " *" : "") + "\r\n";
}

} // namespace

TEST(PowerPlanText, GuidsAndNames) {
    EXPECT_EQ(extract_plan_guid("GUID: 8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C  (High performance)"),
              "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    // In the first candidate the second dash comes one character late (e8bf4-a96), so the search
    // has to move on and find the second GUID.
    EXPECT_EQ(extract_plan_guid("x8c5e7fda-e8bf4-a96-9a85-a6e23a8c635c 381b4222-f694-41f0-9685-ff5bb260df2e"),
              kBalanced); // a dash out of place is skipped
    // The neighbours are multi-byte UTF-8 characters; they must neither hide the GUID nor end up
    // in the result.
    EXPECT_EQ(extract_plan_guid("ü381b4222-f694-41f0-9685-ff5bb260df2eü"), kBalanced);
    // The last character is g, which is not a hex digit, so one wrong character at the very end
    // rejects the match.
    EXPECT_EQ(extract_plan_guid("381b4222-f694-41f0-9685-ff5bb260df2g"), std::nullopt);
    EXPECT_EQ(extract_plan_guid("short"), std::nullopt);
    EXPECT_EQ(extract_plan_name(scheme_line(kBalanced, "Ausbalanciert", true)), "Ausbalanciert");
    // Empty or unclosed parentheses give the default name, but parentheses holding only blanks
    // give an empty name after trimming. Callers therefore cannot take a result other than the
    // default as proof of a readable name.
    EXPECT_EQ(extract_plan_name("GUID ()"), "Windows Power Plan");
    EXPECT_EQ(extract_plan_name("GUID (Balanced"), "Windows Power Plan");
    EXPECT_EQ(extract_plan_name("GUID (   )"), "");
}

// Gives each test an empty turbo state and a watchdog with an empty journal whose file lies under
// the test's own root, so a plan found in the journal must come from the step being tested.
class TurboPowerPlanSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        journal_path = root() / "rollback_journal.json";
        watchdog = std::make_shared<WatchdogManager>(RollbackJournal{}, journal_path, std::nullopt,
                                                     std::nullopt, 1234, nullptr);
    }
    // The tool outputs, the scripted ones first; any other powercfg run succeeds.
    void tools(std::vector<sim::Tool> scripted) {
        machine([&](sim::Machine& m) {
            m.power = {}; // only the scripts answer
            m.tools = std::move(scripted);
            // This entry sets no match_args, so it answers any arguments. It has to stay last,
            // because ahead of the scripts it would hide them.
            sim::Tool rest;
            rest.program = "powercfg.exe";
            m.tools.push_back(rest);
        });
    }
    // Reduces each log line to the arguments alone, by cutting between the quoted program name and
    // the window flag. A line ending in powercfg.exe" /list  [CREATE_NO_WINDOW] becomes /list. It
    // relies on the log holding only powercfg runs that were started without a window.
    std::vector<std::string> runs() {
        std::vector<std::string> out;
        for (const auto& line : state().tool_log) {
            const auto start = line.find(kPowercfg) + std::string_view(kPowercfg).size();
            out.push_back(line.substr(start, line.find("  [CREATE_NO_WINDOW]") - start));
        }
        return out;
    }
    std::optional<std::string> journaled_plan() { return watchdog->journal().original_power_plan_guid; }

    std::filesystem::path journal_path;
    std::shared_ptr<WatchdogManager> watchdog;
    TurboState turbo;
};

// Walks through the order of preference: an active ultimate plan, a listed one, a duplicate of the
// template, then high performance by name and finally by GUID.
TEST_F(TurboPowerPlanSim, PlanChoiceInEveryBranch) {
    const std::string dup_guid = "11111111-2222-3333-4444-555555555555";
    const std::string german_high = "22222222-2222-3333-4444-555555555555";
    struct Case {
        const char* label;
        std::string active_name;
        std::string listing;
        bool duplication_works;
        std::string chosen_guid;
        std::string chosen_name;
    };
    // Each case closes off the other ways to its result. The first allows duplication and still
    // expects the active plan to be kept. The second, fourth and fifth let duplication fail, so
    // the choice must come from the listing. In the last one the name Leistung+ says nothing about
    // the kind of plan, which leaves only the GUID to recognise it by.
    const std::vector<Case> cases = {
        {"active plan is already ultimate", "ULTIMATIVE Leistung",
         scheme_line(kBalanced, "ULTIMATIVE Leistung"), true, kBalanced, "ULTIMATIVE Leistung"},
        {"listed ultimate plan (English)", "Balanced",
         scheme_line(kBalanced, "Balanced", true) + scheme_line(dup_guid, "Ultimate Performance"), false,
         dup_guid, "Ultimate Performance"},
        {"duplicate of the template", "Balanced", scheme_line(kBalanced, "Balanced", true), true, dup_guid,
         "Ultimate Performance"},
        {"German high performance by name", "Ausbalanciert",
         scheme_line(kBalanced, "Ausbalanciert", true) + scheme_line(german_high, "Höchstleistung"), false,
         german_high, "Höchstleistung"},
        {"high performance by GUID", "Balanced",
         scheme_line(kBalanced, "Balanced", true) + scheme_line(kHighPerformanceGuid, "Leistung+"), false,
         kHighPerformanceGuid, "Leistung+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A former plan left over from the previous case would make the step return early, so the
        // state has to start empty.
        turbo = {};
        machine([](sim::Machine& m) { m.tool_log.clear(); });
        tools({tool({"/getactivescheme"}, 0, scheme_line(kBalanced, c.active_name)),
               tool({"/list"}, 0, "Existing Power Schemes (* Active)\r\n-----\r\n" + c.listing),
               tool({"/duplicatescheme", kUltimatePerformanceTemplateGuid}, c.duplication_works ? 0 : 1,
                    c.duplication_works ? scheme_line(dup_guid, "Ultimate Performance") : "Fehler")});
        apply_turbo_power_plan(turbo, true, false, *watchdog);

        // The former plan is kept even when it is also the chosen one, as in the first case.
        EXPECT_EQ(turbo.original_power_plan_guid, kBalanced);
        EXPECT_EQ(turbo.active_power_plan_label, c.chosen_name);
        EXPECT_EQ(journaled_plan(), kBalanced);
        ASSERT_EQ(turbo.boost_highlights.size(), 1u);
        EXPECT_EQ(turbo.boost_highlights[0], "CPU Power: " + c.chosen_name + " (EPP 0% · 0% Parking)");
        EXPECT_EQ(turbo.action_log.back(), "Energieplan auf '" + c.chosen_name +
                                               "' umgeschaltet (0 % Core Parking, EPP 0 %, Aggressive Boost, "
                                               "PCIe/USB 0-Sleep).");
        const auto r = runs();
        // Counting from the end keeps the check independent of the queries that run first. Entries
        // 0 and 8 of the last ten are value writes and entry 9 is the activation, so the chosen
        // plan is tuned before it becomes active.
        ASSERT_GE(r.size(), 10u);
        const auto tail = std::vector<std::string>(r.end() - 10, r.end());
        EXPECT_EQ(tail.front(),
                  "/setacvalueindex " + c.chosen_guid +
                      " 54533251-82be-4824-96c1-47b60b740d00 0cc5b647-c1df-4637-891a-dec35c318583 100");
        EXPECT_EQ(tail[8],
                  "/setacvalueindex " + c.chosen_guid +
                      " 2a737441-1930-4402-8d77-b2bebba308a3 48e6b7a6-50f5-4782-a5d4-53bb8f07e226 0");
        EXPECT_EQ(tail.back(), "/setactive " + c.chosen_guid);
    }
    // The journal file holds the former plan too.
    auto text = files::read_file(journal_path);
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr(std::string("\"original_power_plan_guid\": \"") + kBalanced + "\""));

    // A second turbo while a former plan is held skips the step.
    machine([](sim::Machine& m) { m.tool_log.clear(); });
    // The state still holds the plan from the last case. Running again must not record the turbo
    // plan as the one to restore, so not even the query for the active plan is made.
    apply_turbo_power_plan(turbo, true, false, *watchdog);
    EXPECT_TRUE(state().tool_log.empty());
}

// A failure at any stage leaves one hint in the action log and no other trace. The plan fields
// stay unset, since a recorded former plan would claim that there is something to restore.
TEST_F(TurboPowerPlanSim, FailuresAreHintsAndNothingIsJournaled) {
    // Neither entry is an ultimate or high performance plan, by name or by GUID, so with
    // duplication failing too there is nothing to choose.
    const auto no_plan = scheme_line(kBalanced, "Balanced", true) +
                         scheme_line("aaaaaaaa-0000-0000-0000-000000000000", "Energiesparmodus");
    struct Case {
        const char* label;
        std::vector<sim::Tool> scripted;
        std::string hint;
        bool setactive_ran;
    };
    // The cases go from the earliest stage to the latest. The last flag tells whether the
    // activation was reached: without a plan to activate it must not be tried, and once tried it
    // must not be repeated.
    std::vector<Case> cases = {
        {"active plan cannot be read",
         {tool({"/getactivescheme"}, 0, "", 2)},
         "Energieplan-Hinweis: Aktiver Windows-Energieplan konnte nicht abgefragt werden.",
         false},
        {"active plan output without GUID",
         {tool({"/getactivescheme"}, 0, "Zugriff verweigert")},
         "Energieplan-Hinweis: Aktiver Windows-Energieplan konnte nicht abgefragt werden.",
         false},
        {"neither plan",
         {tool({"/getactivescheme"}, 0, scheme_line(kBalanced, "Balanced")), tool({"/list"}, 0, no_plan),
          tool({"/duplicatescheme", kUltimatePerformanceTemplateGuid}, 1, "")},
         "Energieplan-Hinweis: Kein High-/Ultimate-Performance-Plan verfügbar.",
         false},
        {"setactive fails",
         {tool({"/getactivescheme"}, 0, scheme_line(kBalanced, "Ultimate Performance")),
          tool({"/setactive", kBalanced}, 1, "")},
         "Energieplan-Hinweis: Energieplan konnte nicht aktiviert werden.",
         true},
        {"setactive cannot start",
         {tool({"/getactivescheme"}, 0, scheme_line(kBalanced, "Ultimate Performance")),
          tool({"/setactive", kBalanced}, 0, "", 5)},
         "Energieplan-Hinweis: powercfg /setactive fehlgeschlagen: <path>powercfg.exe: Zugriff verweigert "
         "(os error 5)",
         true},
    };
    // The tool helper has no parameter for a hang, so this entry is built separately. The expected
    // hint shows that the wait is cut off after 15000 ms and treated like a failed start.
    auto hung = tool({"/setactive", kBalanced}, 0, "");
    hung.hang = true;
    cases.push_back(
        {"setactive hangs",
         {tool({"/getactivescheme"}, 0, scheme_line(kBalanced, "Ultimate Performance")), hung},
         "Energieplan-Hinweis: powercfg /setactive fehlgeschlagen: <path>powercfg.exe: Zeitlimit von "
         "15000 ms überschritten",
         true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        turbo = {};
        machine([](sim::Machine& m) { m.tool_log.clear(); });
        tools(c.scripted);
        apply_turbo_power_plan(turbo, true, false, *watchdog);
        EXPECT_EQ(turbo.original_power_plan_guid, std::nullopt);
        EXPECT_EQ(turbo.active_power_plan_label, std::nullopt);
        EXPECT_TRUE(turbo.boost_highlights.empty());
        ASSERT_EQ(turbo.action_log.size(), 1u);
        // The start error names the tool by its path, which lies under the test's root here.
        auto logged = turbo.action_log[0];
        // Swaps the part of the message that depends on the test folder for the placeholder. The
        // text before it is the same in both strings, so the placeholder's position in the hint is
        // also where the path begins in the log.
        if (auto path = c.hint.find("<path>"); path != std::string::npos) {
            const auto tool_at = logged.find("powercfg.exe:");
            ASSERT_NE(tool_at, std::string::npos) << logged;
            logged = logged.substr(0, path) + "<path>" + logged.substr(tool_at);
        }
        EXPECT_EQ(logged, c.hint);
        EXPECT_EQ(journaled_plan(), std::nullopt);
        const auto r = runs();
        // The value writes are not counted, because /setacvalueindex differs from /setactive after
        // the letters setac.
        EXPECT_EQ(std::ranges::count_if(r, [](const std::string& s) { return s.starts_with("/setactive"); }),
                  c.setactive_ran ? 1 : 0);
    }
    // A switch that failed after its plan was journaled takes the record back out.
    if (std::filesystem::exists(journal_path)) {
        // The file is there only if one of the cases wrote it. If so, the plan must be gone from
        // the file as well as from memory, or a later recovery would act on a switch that never
        // happened.
        auto text = files::read_file(journal_path);
        ASSERT_TRUE(text);
        auto on_disk = load_rollback_journal(*text);
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(on_disk->original_power_plan_guid, std::nullopt);
    }
}

// On a 3D V-Cache processor the turbo keeps the active plan and writes its values into it. There
// is no change of plan, so no former plan is stored in the state or the journal.
TEST_F(TurboPowerPlanSim, VCacheProcessorTunesTheActivePlanEveryTime) {
    tools({tool({"/getactivescheme"}, 0, scheme_line(kBalanced, "Ausbalanciert"))});
    // The second pass must do the full work again. The early return seen with a plan switch
    // depends on a stored former plan, and this branch stores none.
    for (int turbo_run = 0; turbo_run < 2; ++turbo_run) {
        machine([](sim::Machine& m) { m.tool_log.clear(); });
        apply_turbo_power_plan(turbo, true, true, *watchdog);
        const auto r = runs();
        ASSERT_EQ(r.size(), 9u); // query, seven settings, activation
        // The GUID is that of the plan already active, which shows that the values go there and
        // not into another plan.
        EXPECT_EQ(r[1], std::string("/setacvalueindex ") + kBalanced +
                            " 54533251-82be-4824-96c1-47b60b740d00 bc5038f7-23e0-4960-96da-33abaf5935ec 100");
        EXPECT_EQ(r.back(), std::string("/setactive ") + kBalanced);
    }
    EXPECT_TRUE(turbo.vcache_tuning_applied);
    EXPECT_EQ(turbo.active_power_plan_label, "AMD 3D V-Cache Max (EPP 0% · Aggressive)");
    EXPECT_EQ(turbo.boost_highlights.front(), "AMD 3D V-Cache CCD0 + EPP 0% Instant-Boost");
    EXPECT_EQ(
        turbo.action_log.front(),
        "3D-V-Cache-Prozessor: Spiele laufen auf den Cache-Kernen, Energiesparen ist für die Spielzeit aus.");
    EXPECT_EQ(turbo.original_power_plan_guid, std::nullopt);
    EXPECT_EQ(journaled_plan(), std::nullopt);

    // The flag is set even when the active plan cannot be read; the option off does nothing.
    turbo = {};
    // Error 2 keeps powercfg from starting, so there is no plan to tune. The flag has to be set
    // independently of that outcome.
    tools({tool({"/getactivescheme"}, 0, "", 2)});
    apply_turbo_power_plan(turbo, true, true, *watchdog);
    EXPECT_TRUE(turbo.vcache_tuning_applied);
    // A fresh state makes sure that an empty action log means nothing was done, not that an
    // earlier run was cleared away. The V-Cache argument has no effect while the option is off.
    TurboState untouched;
    machine([](sim::Machine& m) { m.tool_log.clear(); });
    apply_turbo_power_plan(untouched, false, false, *watchdog);
    EXPECT_TRUE(state().tool_log.empty());
    EXPECT_TRUE(untouched.action_log.empty());
}

TEST_F(TurboPowerPlanSim, PlanListReadsEnglishAndGerman) {
    // The parser has to rely on the GUID and the parentheses, since the label in front changes
    // with the Windows language. The heading also has parentheses but no GUID and must not become
    // a plan, and the star after the first plan is not part of its name.
    tools({tool({"/list"}, 0,
                "Vorhandene Energieschemas (* Aktiv)\r\n-----------------------------------\r\nGUID des "
                "Energieschemas: 381b4222-f694-41f0-9685-ff5bb260df2e  (Ausbalanciert) *\r\nGUID des "
                "Energieschemas: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (Höchstleistung)\r\n")});
    EXPECT_EQ(list_power_plans(), (std::vector<PowerPlan>{{kBalanced, "Ausbalanciert"},
                                                          {kHighPerformanceGuid, "Höchstleistung"}}));
    // A tool that does not start looks the same to the caller as a machine without plans: an empty
    // list and no error.
    tools({tool({"/list"}, 0, "", 2)});
    EXPECT_TRUE(list_power_plans().empty());
}

// The built-in machine's own powercfg.exe and bcdedit.exe, as the demo of the program
// uses them: the turbo really switches the plan and puts it back, the VBS switch
// really changes the boot entry.
class DemoMachinePowerSim : public zz::testing::SimMachineTest {};

TEST_F(DemoMachinePowerSim, TurboSwitchesThePlanAndTheVbsSwitchTheBootEntry) {
    const auto watchdog = std::make_shared<WatchdogManager>(RollbackJournal{}, root() / "rollback_journal.json",
                                                            std::nullopt, std::nullopt, 1234, nullptr);
    TurboState turbo;
    apply_turbo_power_plan(turbo, true, false, *watchdog);
    // The label is the English name, while the machine calls the same plan Ultimative Leistung.
    // The label therefore cannot be used to look the plan up again.
    ASSERT_EQ(turbo.active_power_plan_label, "Ultimate Performance") << ::testing::PrintToString(turbo.action_log);
    // This is a copy taken while the turbo is on, so the later switch back does not alter what is
    // checked through it.
    const auto on = state().power;
    EXPECT_NE(on.active, kBalanced);
    EXPECT_EQ(active_power_plan()->name, "Ultimative Leistung");
    EXPECT_EQ(list_power_plans().size(), 4u);
    // The game values are in the plan the turbo made active.
    const auto plan = std::ranges::find(on.plans, on.active, &sim::PowerPlanState::guid);
    // The lookup goes by GUID, because names can differ in language or appear twice.
    ASSERT_NE(plan, on.plans.end());
    // The key is the subgroup GUID and the setting GUID with one blank between them, and values
    // are stored as text.
    EXPECT_EQ(plan->ac_values.at("54533251-82be-4824-96c1-47b60b740d00 893dee8e-2bef-41e0-89c6-b55d0929964c"),
              "100");

    ASSERT_TRUE(set_active_power_plan(kBalanced));
    EXPECT_EQ(state().power.active, kBalanced);
    // A GUID in the right form is not enough; the activation reports failure when powercfg does
    // not know the plan.
    EXPECT_FALSE(set_active_power_plan("00000000-0000-0000-0000-000000000000")); // not a plan of the machine

    // Switching the boost on turns the hypervisor launch off, so the values run opposite to the
    // argument: true gives Off, false gives Auto. The audit has to read the same boot entry to
    // agree.
    ASSERT_TRUE(toggle_vbs_gaming_boost(true));
    EXPECT_EQ(state().power.boot_entry.at("hypervisorlaunchtype"), "Off");
    EXPECT_TRUE(system_boost_audit().vbs_disabled);
    ASSERT_TRUE(toggle_vbs_gaming_boost(false));
    EXPECT_EQ(state().power.boot_entry.at("hypervisorlaunchtype"), "Auto");
    machine([](sim::Machine& m) { m.elevated = false; });
    const auto refused = platform::run_tool(bcdedit_command({"/set", "hypervisorlaunchtype", "off"}));
    // Without elevation bcdedit still starts, so the run itself succeeds and the refusal shows
    // only in the exit code. Callers have to look at both.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exit_code, 1);
    EXPECT_EQ(state().power.boot_entry.at("hypervisorlaunchtype"), "Auto");
}
