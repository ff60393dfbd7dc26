/*
 * Checks the helpers that locate system tools and prepare their command lines, and the query for
 * elevation. The simulated tests first shape the machine with scripted tools or faults, then call
 * the helper and compare its result or the recorded tool log. Commands built by the helpers go
 * through platform::run_tool, so path, quoting, decoding and failures are covered together.
 */
#include "shell/win_utils.hpp"

#include "core/text.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::shell;

class WinUtilsSim : public zz::testing::SimMachineTest {};

TEST(System32, RawLengthRules) {
    struct Case {
        std::uint32_t len;
        const char* path;
        const char* expect;
    };
    // The reported length decides, not the text: 0 and anything from 260 up give the fallback,
    // while 259 is accepted although the path beside it has just 15 characters.
    const Case cases[] = {
        {0, "", kSystem32Fallback},
        {260, "", kSystem32Fallback},
        {261, "", kSystem32Fallback},
        {259, "D:\\Win\\System32", "D:\\Win\\System32"},
        {19, "C:\\windows\\system32", "C:\\windows\\system32"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zz::text::path_utf8(system32_from_raw({c.len, c.path})), c.expect) << c.len;
}

TEST_F(WinUtilsSim, ElevationFollowsTheTokenAndFailuresReadAsFalse) {
    machine([](sim::Machine& m) { m.elevated = true; });
    EXPECT_TRUE(is_elevated());
    // The fault is used up by one call, so the second query below sees the elevated token again.
    machine([](sim::Machine& m) { m.faults["GetTokenInformation"] = {5, 1}; });
    EXPECT_FALSE(is_elevated());
    EXPECT_TRUE(is_elevated()); // evaluated anew every call
    machine([](sim::Machine& m) { m.elevated = false; });
    EXPECT_FALSE(is_elevated());
}

TEST_F(WinUtilsSim, ToolsStartByAbsolutePathHiddenWithOutputDecoded) {
    machine([](sim::Machine& m) {
        // The script answers in UTF-16LE, and the comparison below expects the same text as UTF-8.
        m.tools.push_back({.program = "schtasks.exe",
                           .exit_code = 0,
                           .stdout_text = "Aufgabe \"A B\"",
                           .encoding = "utf-16le"});
    });
    const auto path = system32_tool_path("schtasks.exe");
    EXPECT_EQ(path, system32_dir() / "schtasks.exe");
    auto out = platform::run_tool(system32_tool("schtasks.exe", {"/Query", "/TN", "A B"}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_text, "Aufgabe \"A B\"");
    const auto log = state().tool_log.back();
    // Only the argument with a space is quoted; /Query and /TN stay bare.
    EXPECT_NE(log.find("/Query /TN \"A B\""), std::string::npos) << log;
    EXPECT_NE(log.find("CREATE_NO_WINDOW"), std::string::npos) << log;
}

TEST_F(WinUtilsSim, MissingOrHangingToolIsAnErrorNotASuccess) {
    auto missing = platform::run_tool(system32_tool("pnputil.exe", {}));
    ASSERT_FALSE(missing);
    // Windows error 2 means the file was not found; no script was added for pnputil.exe.
    EXPECT_NE(missing.error().find("os error 2"), std::string::npos);

    machine([](sim::Machine& m) { m.tools.push_back({.program = "netsh.exe", .hang = true}); });
    auto cmd = system32_tool("netsh.exe", {});
    // The scripted tool hangs, so this short limit is what ends the call.
    cmd.time_limit = std::chrono::milliseconds(50);
    auto hung = platform::run_tool(cmd);
    ASSERT_FALSE(hung);
    EXPECT_NE(hung.error().find("Zeitlimit"), std::string::npos);

    platform::ToolCommand relative{.program = "reg.exe"};
    EXPECT_FALSE(platform::run_tool(relative)); // never searched on PATH
}

TEST_F(WinUtilsSim, PowerShellGetsItsModulePathPinnedAndStandardArguments) {
    ::setenv("PSModulePath", "C:\\Users\\Spieler\\evil", 1);
    const auto cmd = powershell_command();
    EXPECT_EQ(cmd.program, system32_dir() / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    // The size is asserted first because the checks below index the first entry.
    ASSERT_EQ(cmd.env.size(), 1u);
    EXPECT_EQ(cmd.env[0].first, "PSModulePath");
    EXPECT_EQ(cmd.env[0].second,
              zz::text::path_utf8(system32_dir() / "WindowsPowerShell" / "v1.0" / "Modules"));
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive"}));
    EXPECT_EQ(cmd.creation_flags, 0u);                                     // the caller sets the hidden start
    EXPECT_STREQ(std::getenv("PSModulePath"), "C:\\Users\\Spieler\\evil"); // own environment unchanged
    ::unsetenv("PSModulePath");
}
