// The network calls against the real system: ICMP echoes through the IP Helper and
// netsh.exe, whose empty success under wine must not pass for a created rule.
#include <windows.h>

#include "audits/firewall.hpp"
#include "audits/ping.hpp"
#include "core/text.hpp"
#include "platform/icmp.hpp"
#include "shell/win_utils.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace zz;

namespace {

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

} // namespace

TEST(NetworkWin32, EchoToLoopbackAnswersThroughTheRealCalls) {
    auto handle = platform::icmp_open();
    ASSERT_TRUE(handle.valid());
    auto ms = audits::icmp_echo(handle, {127, 0, 0, 1}, 1000);
    ASSERT_TRUE(ms.has_value());
    EXPECT_GE(*ms, 0.0);
    EXPECT_LT(*ms, 1000.0);

    const auto r = audits::ping_series({"lo", "127.0.0.1"}, 3, std::chrono::milliseconds(0));
    EXPECT_EQ(r.sent, 3u);
    EXPECT_EQ(r.received, 3u);
    EXPECT_DOUBLE_EQ(r.loss_pct, 0);
    EXPECT_LE(r.min_ms, r.avg_ms);
    EXPECT_LE(r.avg_ms, r.max_ms);
}

TEST(NetworkWin32, AnEmptyNetshSuccessIsNoBlock) {
    if (!under_wine()) GTEST_SKIP() << "changes the firewall of a real Windows";
    ASSERT_TRUE(shell::is_elevated());
    audits::NetworkStore store;
    store.blocks_path = std::filesystem::temp_directory_path() / L"zz-network-blocks-test.json";
    std::filesystem::remove(store.blocks_path);
    const std::string notepad = text::path_utf8(shell::system32_tool_path("notepad.exe"));
    ASSERT_TRUE(std::filesystem::exists(shell::system32_tool_path("notepad.exe")));

    auto r = audits::network_set_blocked_task(store, notepad, true);
    ASSERT_FALSE(r) << "an empty answer was taken as a created rule";
    EXPECT_NE(r.error().find("nicht bestätigt"), std::string::npos) << r.error();
    EXPECT_TRUE(store.state.blocked_programs.empty());
    // The unblock reads back that no rule is listed and succeeds.
    EXPECT_TRUE(audits::network_set_blocked_task(store, notepad, false));
    std::filesystem::remove(store.blocks_path);
}
