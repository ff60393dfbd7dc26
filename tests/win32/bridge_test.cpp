// The page's bridge on the real Windows socket stack.
#include "shell/bridge.hpp"
#include "shell/ui_loop.hpp"
#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zz;
using namespace zz::shell;

// Plays an HTTP client against a running bridge while the UI loop runs on a second thread. A
// command with the token must come back through the handler's reply, and the page must arrive
// compressed. Requests without the token or with a doubled header must be refused with their own
// status codes.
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

    // The same command without the token, so the refusal cannot come from the path or the body.
    auto refused = zz::testing::http_request(port, "POST", "/ipc/frontend_ready", {}, "{}");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 403);

    // This build keeps the files compressed and hands them to clients that take Brotli.
    auto page = zz::testing::http_request(port, "GET", "/", {{"Accept-Encoding", "gzip, br"}});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-encoding"), "br");
    EXPECT_TRUE(page->has("content-security-policy"));

    // A stranger's header is answered at once; the body it announces is never awaited.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    zz::testing::HttpConnection stranger(port, std::chrono::seconds(3));
    // None of the announced body is sent; a server waiting for it would give no 403.
    auto early = stranger.exchange_raw("POST /ipc/x HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n");
    ASSERT_TRUE(early) << early.error();
    EXPECT_EQ(early->status, 403);
    zz::testing::HttpConnection twice(port, std::chrono::seconds(3));
    // The token is right here, so the 400 comes from the second Host line.
    auto doubled = twice.exchange_raw("POST /ipc/x HTTP/1.1\r\n" + host +
                                      "Host: evil.example\r\nX-ZZ-Token: " + (*bridge)->secret() +
                                      "\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(doubled) << doubled.error();
    EXPECT_EQ(doubled->status, 400);

    // The bridge goes while its loop still runs; join returns only once quit has ended run.
    bridge->reset();
    loop.quit(0);
    ui.join();
}
