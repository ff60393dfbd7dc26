// Autostart on the simulated machine: the Run value, the scheduled task and the
// repair at start-up.
#include "app/autostart.hpp"

#include "core/text.hpp"
#include "platform/security.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace zz;
using namespace zz::shell;
namespace fs = std::filesystem;

namespace {

const std::string kRunKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The path goes in without XML escaping, so callers must pass one free of characters such as an
// ampersand; only the quotes around it are escaped.
std::string task_xml_for(const std::string& exe, bool highest) {
    return "<?xml version=\"1.0\"?><Task><Principals><Principal><RunLevel>" +
           std::string(highest ? "HighestAvailable" : "LeastPrivilege") +
           "</RunLevel></Principal></Principals><Actions><Exec><Command>&quot;" + exe +
           "&quot;</Command><Arguments>--minimized</Arguments></Exec></Actions></Task>";
}

// The helpers change the simulated machine before the call under test, and the tests then read its
// registry and tool log. Scripted answers are searched from the front, so a helper's entry
// overrides the failing default that SetUp puts in.
class Autostart : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // Every schtasks call not scripted below fails: no task exists.
        machine([](sim::Machine& m) {
            m.elevated = false;
            m.tools.push_back({.program = "schtasks.exe", .exit_code = 1});
        });
    }
    // An installed copy; owners and who may change it as given.
    fs::path installed(bool admin_owned = true, bool user_may_write = false) {
        const auto exe = sim::host_path("C:\\Program Files\\ZizirurIzudur\\ZizirurIzudur.exe");
        fs::create_directories(exe.parent_path());
        std::ofstream(exe) << "MZ";
        machine([&](sim::Machine& m) {
            // The folder gets the same owner and writers as the program, since whoever may write
            // to the folder could swap the file.
            for (const auto& p : {exe, exe.parent_path()}) {
                sim::FileAcl acl{admin_owned ? platform::kSidAdministrators : m.security.user_sid, false, {}};
                if (user_may_write) acl.writers.push_back(m.security.user_sid);
                m.security.files[sim::windows_path_of(p)] = acl;
            }
        });
        return exe;
    }
    // Scripts schtasks to answer for a task (first match wins, so it goes in front).
    void task(std::string_view name, const std::string& xml) {
        machine([&](sim::Machine& m) {
            m.tools.insert(m.tools.begin(), {.program = "schtasks.exe",
                                             .args = {"/Query", "/TN", std::string(name), "/XML"},
                                             .match_args = true,
                                             .stdout_text = xml});
        });
    }
    void succeed_schtasks() {
        machine([](sim::Machine& m) {
            // Without argument matching this entry answers every schtasks call, queries included,
            // and hides the schtasks entries behind it until it is erased.
            m.tools.insert(m.tools.begin(), {.program = "schtasks.exe", .args = {}, .match_args = false});
        });
    }
    void run_value(std::string_view name, const std::string& data) {
        machine([&](sim::Machine& m) {
            m.registry[kRunKey][std::string(name)] = {{"type", "REG_SZ"}, {"data", data}};
        });
    }
    bool has_run_value(std::string_view name) {
        const auto m = state();
        // The copy is const, so the key has to be known to exist before it is indexed.
        return m.registry.contains(kRunKey) && m.registry[kRunKey].contains(std::string(name));
    }
    std::vector<std::string> schtasks_log() {
        std::vector<std::string> out;
        for (const auto& line : state().tool_log)
            if (line.find("schtasks.exe") != std::string::npos) out.push_back(line);
        return out;
    }
};

TEST_F(Autostart, WithoutElevationTheRunValueHoldsTheQuotedCommand) {
    const fs::path exe = sim::host_path("C:\\Users\\Spieler\\Downloads\\ZizirurIzudur.exe");
    auto on = set_autostart(true, exe);
    ASSERT_TRUE(on) << on.error();
    const auto expected = "\"" + text::path_utf8(exe) + "\" --minimized";
    EXPECT_EQ(state().registry[kRunKey]["ZizirurIzudur"]["data"], expected);
    // Comparing the whole dump also pins the null: without a task there is no run level to report.
    EXPECT_EQ(Json(*on).dump(),
              Json({{"enabled", true}, {"registry_command", expected}, {"task_elevated", nullptr}, {"program_elevated", false}}).dump());
    // Queries for existing tasks are allowed here; only creating one is not.
    for (const auto& line : schtasks_log())
        EXPECT_EQ(line.find("/Create"), std::string::npos) << line;

    run_value("Tindrel Core", "\"C:\\old.exe\"");
    auto off = set_autostart(false, exe);
    // Every schtasks call fails on this machine, so switching off has to succeed even when there
    // is no task to delete.
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->enabled);
    EXPECT_FALSE(has_run_value("ZizirurIzudur"));
    EXPECT_FALSE(has_run_value("Tindrel Core"));
    // Both tasks were asked to go, whatever the rights.
    const auto log = schtasks_log();
    EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& l) {
        return l.ends_with("/Delete /TN ZizirurIzudur_Autostart /F  [CREATE_NO_WINDOW]");
    }));
    EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& l) {
        return l.ends_with("/Delete /TN TINDREL_Core_Autostart /F  [CREATE_NO_WINDOW]");
    }));
}

TEST_F(Autostart, RunValuesThatReadAsDisabled) {
    // Blank, overlong and empty data; the size printed on failure (3, 600 or 0) tells which one it
    // was.
    for (const std::string& data : {std::string("   "), std::string(600, 'x'), std::string()}) {
        run_value("ZizirurIzudur", data);
        EXPECT_FALSE(autostart_status().enabled) << data.size();
    }
    run_value("ZizirurIzudur", "\"C:\\Z.exe\" --minimized");
    EXPECT_TRUE(autostart_status().enabled);
}

TEST_F(Autostart, FailedRegistryWritesNameTheirStep) {
    const fs::path exe = sim::host_path("C:\\Z.exe");
    // A fault is set for one registry call at a time, and the messages differ by step. The second
    // call gets as far as RegSetValueExW, so it no longer meets the first fault.
    machine([](sim::Machine& m) { m.faults["RegCreateKeyExW"] = {5, 1}; });
    EXPECT_EQ(set_autostart(true, exe).error(),
              "Windows-Autostart-Registry-Schlüssel konnte nicht geöffnet werden.");
    machine([](sim::Machine& m) { m.faults["RegSetValueExW"] = {5, 1}; });
    EXPECT_EQ(set_autostart(true, exe).error(),
              "Autostart-Eintrag konnte nicht in HKCU\\Run geschrieben werden.");
    EXPECT_FALSE(has_run_value("ZizirurIzudur"));
}

// The refusal has to come before any side effect: the existing Run value stays and schtasks is not
// started, not even for a query.
TEST_F(Autostart, ElevatedCopyOutsideProgramFilesIsRefused) {
    machine([](sim::Machine& m) { m.elevated = true; });
    run_value("ZizirurIzudur", "\"C:\\Z.exe\" --minimized");
    const auto r = set_autostart(true, sim::host_path("C:\\Users\\Spieler\\Downloads\\ZizirurIzudur.exe"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Autostart ist nur für die installierte Version im Programme-Ordner möglich. Bitte "
                         "ZizirurIzudur mit dem Installer installieren.");
    EXPECT_TRUE(has_run_value("ZizirurIzudur")) << "nothing changed";
    EXPECT_TRUE(schtasks_log().empty());
}

TEST_F(Autostart, TheTaskRunsElevatedOnlyWhenNoUserCanChangeTheProgram) {
    machine([](sim::Machine& m) { m.elevated = true; });
    struct Case {
        bool user_may_write;
        const char* level;
    };
    // Both rounds use the same administrator-owned path and differ only in whether the user is
    // among the writers.
    for (const auto& c : {Case{false, "HIGHEST"}, Case{true, "LIMITED"}}) {
        const auto exe = installed(true, c.user_may_write);
        // Empties the log so that the /Create found below belongs to this round.
        machine([](sim::Machine& m) { m.tool_log.clear(); });
        // Filler values under both names, so the checks below can show that creating the task
        // removes them.
        run_value("ZizirurIzudur", "x");
        run_value("Tindrel Core", "y");
        succeed_schtasks();
        ASSERT_TRUE(set_autostart(true, exe));
        const auto log = schtasks_log();
        ASSERT_FALSE(log.empty());
        const auto create = std::ranges::find_if(
            log, [](const std::string& l) { return l.find("/Create") != std::string::npos; });
        ASSERT_NE(create, log.end());
        // The task comes from a definition file, which is gone again after the call.
        const auto at = create->find("/Create /TN ZizirurIzudur_Autostart /XML ");
        ASSERT_NE(at, std::string::npos) << *create;
        const auto file_end = create->find(" /F", at);
        ASSERT_NE(file_end, std::string::npos) << *create;
        // 41 is the length of the text searched for above, trailing blank included, so the file
        // name runs from there to the blank before /F.
        const auto file = create->substr(at + 41, file_end - at - 41);
        EXPECT_TRUE(file.ends_with(".xml")) << file;
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
        EXPECT_NE(autostart_task_xml(exe, c.level == std::string("HIGHEST")).find(
                      c.level == std::string("HIGHEST") ? "<RunLevel>HighestAvailable</RunLevel>"
                                                        : "<RunLevel>LeastPrivilege</RunLevel>"),
                  std::string::npos);
        EXPECT_FALSE(has_run_value("ZizirurIzudur"));
        EXPECT_FALSE(has_run_value("Tindrel Core"));
        // Takes back the entry from succeed_schtasks, which is still the first one, so entries do
        // not pile up over the rounds.
        machine([](sim::Machine& m) { m.tools.erase(m.tools.begin()); });
    }
    // The status tells which run level the task has.
    task(kAutostartTaskName, task_xml_for("C:\\Program Files\\ZizirurIzudur\\ZizirurIzudur.exe", false));
    const auto status = autostart_status();
    // The rounds above removed both Run values, so this can only come from the task.
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.registry_command, "TaskScheduler: ZizirurIzudur_Autostart (LIMITED --minimized)");
    EXPECT_EQ(status.task_elevated, false);
}

// Only the earlier task name is scripted, and a query for the current name fails. The status text
// nevertheless shows the current name, while the run level is read from the old task.
TEST_F(Autostart, StatusShowsATaskLeftFromAnElevatedRun) {
    task(kLegacyAutostartTaskName, task_xml_for("C:\\x.exe", true));
    const auto status = autostart_status();
    EXPECT_EQ(status.registry_command, "TaskScheduler: ZizirurIzudur_Autostart (HIGHEST --minimized)");
    EXPECT_EQ(status.task_elevated, true);
}

TEST_F(Autostart, TaskCommandIsTheBarePath) {
    // Entities are decoded and the blanks and quotes around the path dropped; an element without
    // its closing tag gives no result.
    EXPECT_EQ(task_xml_command("<Command>&quot;C:\\Program Files\\A &amp; B\\Z.exe&quot;</Command>"),
              "C:\\Program Files\\A & B\\Z.exe");
    EXPECT_EQ(task_xml_command("<Command>  \"C:\\Z.exe\"  </Command>"), "C:\\Z.exe");
    EXPECT_EQ(task_xml_command("<Command>C:\\Z.exe"), std::nullopt);
}

TEST_F(Autostart, RepairRemovesTasksForOtherCopiesAndUnsafeElevatedOnes) {
    machine([](sim::Machine& m) { m.elevated = true; });
    struct Case {
        bool installed_target;
        bool user_may_write;
        bool highest;
        bool deleted;
    };
    // In order: a copy outside Program Files loses even a limited task; an installed one the user
    // can write to loses an elevated task but keeps a limited one; a protected one keeps its
    // elevated task.
    for (const auto& c : {Case{false, false, false, true}, Case{true, true, true, true},
                          Case{true, true, false, false}, Case{true, false, true, false}}) {
        machine([](sim::Machine& m) {
            // Starting again from the failing default drops the task scripted in the round before.
            m.tools = {{.program = "schtasks.exe", .exit_code = 1}};
            m.tool_log.clear();
        });
        const auto target = c.installed_target ? installed(true, c.user_may_write)
                                               : sim::host_path("C:\\Users\\Spieler\\Downloads\\Z.exe");
        task(kAutostartTaskName, task_xml_for(text::path_utf8(target), c.highest));
        // The task names the same program that is passed in, so location, write access and run
        // level decide the outcome. Only the attempt to delete is checked, since schtasks fails
        // that call here.
        repair_autostart_entries(target);
        const auto log = schtasks_log();
        const bool deleted = std::ranges::any_of(log, [](const std::string& l) {
            return l.find("/Delete /TN ZizirurIzudur_Autostart") != std::string::npos;
        });
        EXPECT_EQ(deleted, c.deleted) << c.installed_target << c.user_may_write << c.highest;
    }
}

TEST_F(Autostart, RepairReplacesTheEarlierProductsEntries) {
    // Only the old Run value, without elevation: the current one replaces it.
    const fs::path exe = sim::host_path("C:\\Users\\Spieler\\Downloads\\ZizirurIzudur.exe");
    run_value("Tindrel Core", "\"C:\\old\\Tindrel.exe\"");
    repair_autostart_entries(exe);
    EXPECT_FALSE(has_run_value("Tindrel Core"));
    EXPECT_EQ(state().registry[kRunKey]["ZizirurIzudur"]["data"],
              "\"" + text::path_utf8(exe) + "\" --minimized");

    // The old task for an installed copy, elevated, this copy not installed: the
    // refusal keeps it.
    machine([](sim::Machine& m) {
        m.elevated = true;
        // Calls logged by the first repair must not count in the check below.
        m.tool_log.clear();
    });
    // With the defaults of installed the task's program belongs to administrators and is closed to
    // the user, so nothing about the task itself calls for removal.
    task(kLegacyAutostartTaskName, task_xml_for(text::path_utf8(installed()), true));
    repair_autostart_entries(exe);
    for (const auto& line : schtasks_log())
        EXPECT_EQ(line.find("/Delete /TN TINDREL_Core_Autostart"), std::string::npos) << line;
}

} // namespace

// Needs no simulated machine, because the XML is only built and parsed as text. The ampersand in
// the path makes escaping part of the test.
TEST(AutostartTask, RunsOnBatteryWithoutTimeLimitAndReadsBackItsProgram) {
    const std::filesystem::path exe = "C:\\Program Files\\Zizirur & Co\\ZizirurIzudur.exe";
    for (bool highest : {true, false}) {
        const auto xml = autostart_task_xml(exe, highest);
        // PT0S is the scheduler's notation for no time limit; the two battery settings must be
        // written out because Task Scheduler otherwise assumes true.
        for (const char* setting : {"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                                    "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
                                    "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>", "<LogonTrigger>",
                                    "<Arguments>--minimized</Arguments>"})
            EXPECT_NE(xml.find(setting), std::string::npos) << setting;
        EXPECT_NE(xml.find(highest ? "<RunLevel>HighestAvailable</RunLevel>" : "<RunLevel>LeastPrivilege</RunLevel>"),
                  std::string::npos);
        // The start-up check reads the program back out of the task as it was written.
        EXPECT_EQ(task_xml_command(xml), "C:\\Program Files\\Zizirur & Co\\ZizirurIzudur.exe");
    }
}
