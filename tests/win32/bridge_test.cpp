// The page's bridge on the real Windows socket stack.
#include "shell/bridge.hpp"
#include "shell/ui_loop.hpp"
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zz;
using namespace zz::shell;

TEST(Win32Bridge, ServesCommandsAndFilesOverLoopback) {
    UiLoop loop;
    std::thread ui([&] { loop.run(); });
    auto bridge = Bridge::start([](Invocation c) { c.reply(Json{{"command", c.command}}); }, loop.poster());
    ASSERT_TRUE(bridge) << bridge.error();
    const auto port = (*bridge)->port();
    EXPECT_EQ((*bridge)->secret().size(), 64u);

    auto r = zz::testing::http_request(
        port, "POST", "/ipc/frontend_ready",
        {{"X-ZZ-Token", (*bridge)->secret()}, {"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"command":"frontend_ready"})");

    auto refused = zz::testing::http_request(port, "POST", "/ipc/frontend_ready", {}, "{}");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 403);

    // This build keeps the files compressed and hands them to clients that take Brotli.
    auto page = zz::testing::http_request(port, "GET", "/", {{"Accept-Encoding", "gzip, br"}});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-encoding"), "br");
    EXPECT_TRUE(page->has("content-security-policy"));

    bridge->reset();
    loop.quit(0);
    ui.join();
}
