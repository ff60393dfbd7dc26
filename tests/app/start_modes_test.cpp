/*
 * Exercises the choice of start mode, the removal of WebView2 variables from the environment, and
 * what a second start does with the single-instance mutex. The pure functions get literal
 * arguments and hand-built environment blocks. The fixture-based tests prepare a simulated machine
 * through machine(), call the real function and read the result back through state(). Failures are
 * injected under the name of the system call that should fail. A forked child plays the first
 * instance, because the mutex has to be held by another process while the test process acts as the
 * second start.
 */
#include "app/start_modes.hpp"

#include "platform/process.hpp"
#include "platform/sync.hpp"
#include "support/child_process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zz;
using namespace zz::shell;
using zz::testing::ForkedChild;
using zz::testing::SimMachineTest;

// Each argument is compared as a whole, so a changed case, an added "=1" or a trailing blank falls
// back to Desktop. When both known words are present, Watchdog wins in either order: the two rows
// that swap them expect the same mode.
TEST(StartMode, WordsAreWholeAndCaseSensitive) {
    struct Case {
        std::vector<std::string> args;
        StartMode mode;
    };
    const Case cases[] = {
        {{"prog"}, StartMode::Desktop},
        {{"prog", "--watchdog"}, StartMode::Watchdog},
        {{"prog", "--full-self-test"}, StartMode::SelfTest},
        {{"prog", "--full-self-test", "--watchdog"}, StartMode::Watchdog},
        {{"prog", "--watchdog", "--full-self-test"}, StartMode::Watchdog},
        {{"prog", "--Watchdog"}, StartMode::Desktop},
        {{"prog", "--watchdog=1"}, StartMode::Desktop},
        {{"prog", "--watchdog "}, StartMode::Desktop},
        {{"prog", "--FULL-SELF-TEST"}, StartMode::Desktop},
        {{"prog", "--minimized"}, StartMode::Desktop},
        {{"--watchdog"}, StartMode::Watchdog}, // element 0 takes part too
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_start_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
}

namespace {
// Joins entries in the layout of a Windows environment block: a zero after each entry and one more
// at the end. For A=1 and B=2 the result is A=1, zero, B=2, zero, zero; without entries it is a
// single zero.
std::u16string block_of(std::initializer_list<std::u16string> entries) {
    std::u16string b;
    for (const auto& e : entries) {
        b += e;
        b += u'\0';
    }
    b += u'\0';
    return b;
}

std::vector<std::u16string> names(const std::vector<EnvEntry>& found) {
    std::vector<std::u16string> out;
    for (const auto& e : found)
        out.push_back(e.name);
    return out;
}
} // namespace

TEST(WebView2Filter, PrefixInAnyCaseMatchesNearMissesStay) {
    const char16_t ill_formed[] = {u'W', u'E', u'B', u'V', 0xD800, u'E', u'W',
                                   u'2', u'_', u'X', u'=', u'1',   0};
    const auto block = block_of({
        u"=C:=C:\\Users",
        u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\\evil",
        u"webview2_additional_browser_arguments=--remote-debugging-port=9222",
        u"WebView2_User_Data_Folder=x",
        u"WEBVIEW2=no underscore",
        u"MY_WEBVIEW2_X=prefix later",
        u"PATH=C:\\Windows",
        u"W\u0131EBVIEW2_=not a prefix letter order",
        u"WEB\u0131VIEW2_=nope",
        u"WEBV\u0131EW2_DOTLESS=upper-cases to I",
        ill_formed,
        u"WEBVIEW2_=",
    });
    EXPECT_EQ(names(webview2_env_filter(block)),
              (std::vector<std::u16string>{
                  u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", u"webview2_additional_browser_arguments",
                  u"WebView2_User_Data_Folder", u"WEBV\u0131EW2_DOTLESS", u"WEBVIEW2_"}));
    const auto found = webview2_env_filter(block);
    EXPECT_EQ(found[1].value, u"--remote-debugging-port=9222"); // only the first '=' splits
}

TEST(WebView2Filter, EmptyAndUnterminatedBlocks) {
    EXPECT_TRUE(webview2_env_filter(u"").empty());
    // Built by count, since a string made from a literal holding just a zero would stop at that
    // zero and be empty, repeating the case above.
    EXPECT_TRUE(webview2_env_filter(std::u16string(1, u'\0')).empty());
    EXPECT_EQ(webview2_env_filter(u"WEBVIEW2_A=1").size(), 1u); // no closing zero
}

class StartModesSim : public SimMachineTest {};

// The variables are planted in two places, the simulated machine and the real environment of the
// test process, and removal has to reach both. Each place also gets a near miss that must survive:
// WEBVIEW2 without the underscore, and a name with the prefix further inside.
TEST_F(StartModesSim, RemovesMatchingVariablesFromMachineAndHostEnvironment) {
    machine([](sim::Machine& m) {
        m.environment["WebView2_Additional_Browser_Arguments"] = "--inject";
        m.environment["WEBVIEW2"] = "stays";
    });
    ::setenv("webview2_browser_executable_folder", "/tmp/evil", 1);
    ::setenv("MY_WEBVIEW2_X", "stays", 1);
    ASSERT_TRUE(remove_webview2_variables());
    auto left = platform::read_environment_block();
    ASSERT_TRUE(left);
    // Running the filter again over a freshly read block shows that nothing matching is left,
    // whatever its spelling.
    EXPECT_TRUE(webview2_env_filter(*left).empty());
    EXPECT_EQ(std::getenv("webview2_browser_executable_folder"), nullptr);
    EXPECT_STREQ(std::getenv("MY_WEBVIEW2_X"), "stays");
    EXPECT_EQ(platform::get_environment_variable("WEBVIEW2"), "stays");
    ::unsetenv("MY_WEBVIEW2_X");
}

TEST_F(StartModesSim, UnreadableEnvironmentOrFailedRemovalStopsWithMessage) {
    machine([](sim::Machine& m) { m.faults["GetEnvironmentStringsW"] = {8, 1}; });
    auto r = remove_webview2_variables();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Umgebung"), std::string::npos);

    // The first fault no longer applies here: the block has to be read successfully for the
    // message to name WEBVIEW2_X. The error must carry both the variable and the system's code, 5.
    machine([](sim::Machine& m) {
        m.environment["WEBVIEW2_X"] = "1";
        m.faults["SetEnvironmentVariableW"] = {5, 1};
    });
    r = remove_webview2_variables();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("WEBVIEW2_X"), std::string::npos);
    EXPECT_NE(r.error().find("os error 5"), std::string::npos);
}

TEST_F(StartModesSim, SecondStartShowsAndFocusesAnOlderVersionWindow) {
    machine([](sim::Machine& m) {
        m.windows.push_back(
            {.hwnd = 0x777, .title = "Tindrel Core v11.4", .visible = false, .minimized = true});
        m.windows.push_back({.hwnd = 0x778, .title = "Tindrel Core v2.2"});
    });
    ForkedChild first([] { ASSERT_TRUE(platform::create_named_mutex(kSingleInstanceMutex)); });
    EXPECT_EQ(start_desktop_mode(), 0);
    const auto m = state();
    // New windows are appended, so the first of the two added above is second from the end,
    // however many the machine had before.
    const auto& w = m.windows[m.windows.size() - 2];
    // Two show calls, in this order, turn the hidden and minimized window into a visible, restored
    // one.
    EXPECT_EQ(w.show_log, (std::vector<int>{5, 9}));
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.minimized);
    EXPECT_EQ(m.foreground_window, 0x777u);
    EXPECT_TRUE(m.windows.back().show_log.empty()); // only the first title found is shown
}

TEST_F(StartModesSim, SecondStartBesideTheCurrentVersionShowsNothing) {
    machine(
        [](sim::Machine& m) { m.windows.push_back({.hwnd = 0x900, .title = "Kestova Studio (KST) v14.6"}); });
    // Taken before the second start, so the last check holds for whichever window the machine
    // begins with in front.
    const auto before = state().foreground_window;
    ForkedChild first([] { ASSERT_TRUE(platform::create_named_mutex(kSingleInstanceMutex)); });
    EXPECT_EQ(start_desktop_mode(), 0);
    EXPECT_EQ(show_older_instance_window(), std::nullopt);
    for (const auto& w : state().windows)
        EXPECT_TRUE(w.show_log.empty()) << w.title;
    EXPECT_EQ(state().foreground_window, before);
}

TEST_F(StartModesSim, MutexOfAnEndedInstanceDoesNotCount) {
    {
        ForkedChild first([] { ASSERT_TRUE(platform::create_named_mutex(kSingleInstanceMutex)); });
        // Creating a mutex that already exists succeeds as well; already_existed is what tells a
        // second instance from the first.
        auto held = platform::create_named_mutex(kSingleInstanceMutex);
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->already_existed);
        // An open handle in this process would keep the mutex alive after the child has ended, and
        // the check below would then see it as existing.
        platform::close_handle(held->handle);
    }
    auto again = platform::create_named_mutex(kSingleInstanceMutex);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->already_existed);
}

// A matching older window is present, yet it stays untouched: without a mutex result the start
// ends with 0 before showing anything.
TEST_F(StartModesSim, MutexThatCannotBeCreatedEndsSilently) {
    machine([](sim::Machine& m) {
        m.faults["CreateMutexW"] = {5, 1};
        m.windows.push_back({.hwnd = 0x777, .title = "Tindrel Core v13.1"});
    });
    EXPECT_EQ(start_desktop_mode(), 0);
    EXPECT_TRUE(state().windows.back().show_log.empty());
}
