// The loopback bridge as the page and strangers meet it.
#include "shell/bridge.hpp"
#include "shell/ui_loop.hpp"
#include "support/http_client.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace zz;
using namespace zz::shell;
using zz::testing::Headers;
using zz::testing::http_request;
using zz::testing::HttpConnection;

namespace {

// Runs a bridge together with a UI loop on its own thread. A request goes from the HTTP client
// through the bridge to the handler, which records the command and its arguments and then passes
// the call to behaviour_. A test chooses the answer by assigning that function.
class BridgeTest : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        ui_thread_ = std::thread([this] { loop_.run(); });
        auto started = Bridge::start(
            [this](Invocation call) {
                {
                    // The lock covers the recording alone and is released before behaviour_ runs,
                    // so a behaviour can take its time or stop the bridge without holding up
                    // calls().
                    std::lock_guard lock(mutex_);
                    calls_.push_back(call.command);
                    if (auto* j = std::get_if<Json>(&call.arguments))
                        last_args_ = *j;
                    else
                        last_raw_ = std::get<std::string>(call.arguments);
                }
                behaviour_(std::move(call));
            },
            loop_.poster(), options_);
        ASSERT_TRUE(started) << started.error();
        bridge_ = std::move(*started);
    }
    void TearDown() override {
        // The bridge goes first because it holds a poster to the loop. The loop must then quit
        // before the join, which would otherwise wait forever.
        bridge_.reset();
        loop_.quit(0);
        ui_thread_.join();
        SimMachineTest::TearDown();
    }
    std::uint16_t port() const { return bridge_->port(); }
    Headers authed(Headers extra = {}) const {
        extra.emplace_back(std::string(kSecretHeader), bridge_->secret());
        return extra;
    }
    Result<zz::testing::HttpResponse> call(const std::string& command, const std::string& body,
                                           const std::string& type = "application/json") {
        return http_request(port(), "POST", "/ipc/" + command, authed({{"Content-Type", type}}), body);
    }
    // Returns a copy made under the lock, since the handler appends on a different thread from the
    // test's.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    BridgeOptions options_;
    // Unless a test assigns its own behaviour, a command is answered with its own name.
    std::function<void(Invocation)> behaviour_ = [](Invocation c) { c.reply(Json{{"echo", c.command}}); };
    UiLoop loop_;
    std::thread ui_thread_;
    std::unique_ptr<Bridge> bridge_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    // The tests read the last arguments without the lock, which relies on reading them after the
    // response to that request has arrived.
    Json last_args_;
    std::string last_raw_;
};

} // namespace

TEST_F(BridgeTest, SecretIsLongAndRandomAndAddressStaysOnLoopback) {
    EXPECT_EQ(bridge_->secret().size(), 64u); // 256 bits in hex
    // A second bridge beside the first shows that the secret belongs to one bridge and is not
    // shared by the process.
    auto other = Bridge::start([](Invocation) {}, loop_.poster());
    ASSERT_TRUE(other);
    EXPECT_NE((*other)->secret(), bridge_->secret());
    // The secret stands in the fragment, which a browser keeps to itself and does not send with
    // the request for the page.
    EXPECT_EQ(bridge_->page_url(),
              "http://127.0.0.1:" + std::to_string(port()) + "/#token=" + bridge_->secret());
}

TEST_F(BridgeTest, NoRandomnessNoBridge) {
    // The fixture's bridge already has its secret by now, so the fault meets the second start.
    machine([](sim::Machine& m) { m.faults["BCryptGenRandom"] = {5, 1}; });
    auto started = Bridge::start([](Invocation) {}, loop_.poster());
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("Zufallsgenerator"), std::string::npos) << started.error();
}

TEST_F(BridgeTest, StrangersAreRefusedAndRunNothing) {
    const std::string own = "127.0.0.1:" + std::to_string(port());
    const std::string secret = bridge_->secret();
    // As long as the real secret, so that the content and not the length decides.
    const std::string wrong = std::string(secret.size(), 'a');
    struct Case {
        const char* what;
        Headers headers;
    };
    // The first three cases fail on the secret. The others carry the right one and differ in a
    // single header, which shows that the secret alone is not enough. Host must be the numeric
    // address with the bridge's own port: even localhost with the right port is refused. An origin
    // of "null" is what browsers send for a page without a usable origin.
    const std::vector<Case> cases = {
        {"no secret", {}},
        {"wrong secret", {{"X-ZZ-Token", wrong}}},
        {"secret prefix", {{"X-ZZ-Token", secret.substr(0, 32)}}},
        {"foreign host", {{"X-ZZ-Token", secret}, {"Host", "evil.example:" + std::to_string(port())}}},
        {"localhost name", {{"X-ZZ-Token", secret}, {"Host", "localhost:" + std::to_string(port())}}},
        {"other port", {{"X-ZZ-Token", secret}, {"Host", "127.0.0.1:1"}}},
        {"foreign origin", {{"X-ZZ-Token", secret}, {"Origin", "http://evil.example"}}},
        {"opaque origin", {{"X-ZZ-Token", secret}, {"Origin", "null"}}},
    };
    for (const auto& c : cases) {
        for (const std::string target : {"/ipc/frontend_ready", "/events"}) {
            // The headers go out without authed(), so the secret is present just where the case
            // puts it.
            auto r = http_request(port(), target == "/events" ? "GET" : "POST", target, c.headers, "{}");
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            EXPECT_EQ(r->status, 403) << c.what << " " << target;
            EXPECT_EQ(r->body, R"({"error":"Zugriff verweigert."})") << c.what;
        }
    }
    // A foreign host gets no file either.
    auto file = http_request(port(), "GET", "/", {{"Host", "evil.example"}});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 403);
    // The status alone would not show whether a command had run before it was refused.
    EXPECT_TRUE(calls().empty());
    // The page's own origin passes.
    auto ok = http_request(port(), "POST", "/ipc/x", authed({{"Origin", "http://" + own}}), "{}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(BridgeTest, CommandRoundTripsAndErrorsComeBackAsNon2xx) {
    auto r = call("get_app_settings", R"({"gameId":"cs2","n":[1,2]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->body, R"({"echo":"get_app_settings"})");
    EXPECT_EQ(last_args_, Json::parse(R"({"gameId":"cs2","n":[1,2]})"));

    // A failed result becomes an error status with the message in the body. The command name
    // reaches the handler with its capitals unchanged, so it does not match the lower-case one.
    behaviour_ = [](Invocation c) { c.reply(fail("Command " + c.command + " not found")); };
    r = call("Get_App_Settings", "{}");
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_EQ(r->body, R"({"error":"Command Get_App_Settings not found"})");

    // Percent escapes are decoded; an empty body is an empty argument object.
    behaviour_ = [](Invocation c) { c.reply(Json(nullptr)); };
    // %3A stands for the colon and %7C for the bar.
    r = http_request(port(), "POST", "/ipc/plugin%3Aupdater%7Ccheck", authed());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "null");
    EXPECT_EQ(calls().back(), "plugin:updater|check");
    EXPECT_EQ(last_args_, Json::object());
}

TEST_F(BridgeTest, BadBodiesGetAnErrorAndNeverReachTheHandler) {
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // 200 arrays inside each other, all closed again, are well-formed JSON, so the depth alone
    // causes the refusal.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    const std::vector<Case> cases = {
        {"malformed", "{\"a\":", 400},
        {"duplicate key", R"({"a":1,"a":2})", 400},
        {"trailing text", "{} x", 400},
        {"too deep", deep, 400},
    };
    for (const auto& c : cases) {
        auto r = call("save_app_settings", c.body);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_TRUE(Json::parse(r->body).contains("error")) << c.what << ": " << r->body;
    }
    // A body over the limit is refused by its announced length, before it is read.
    HttpConnection conn(port());
    // Written by hand because the announced length, one byte over the limit, does not match the
    // single byte that is sent. A server that waited for the rest would not answer here.
    auto big = conn.exchange_raw("POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                 "\r\n" + std::string(kSecretHeader) + ": " + bridge_->secret() +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(options_.max_body_bytes + 1) + "\r\n\r\n{");
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->status, 413);
    EXPECT_TRUE(calls().empty());
    // A body that is not JSON by its type goes on as bytes.
    auto raw = call("save_app_settings", "\x01\x02 bytes", "application/octet-stream");
    ASSERT_TRUE(raw);
    EXPECT_EQ(last_raw_, "\x01\x02 bytes");
}

TEST_F(BridgeTest, EveryInvocationIsAnsweredExactlyOnce) {
    struct Case {
        const char* what;
        std::function<void(Invocation)> behaviour;
        int status;
        std::string body;
    };
    // Returning without a reply is not yet an error. The dropped case keeps no copy of the call
    // and gets a 500, while the last case holds one in its thread and its later reply counts. An
    // exception turns into an error with its text, and of two replies the first one wins.
    const std::vector<Case> cases = {
        {"dropped", [](Invocation) {}, 500, R"({"error":"Der Befehl c wurde nicht beantwortet."})"},
        {"throws", [](Invocation) { throw std::runtime_error("kaputt"); }, 500, R"({"error":"kaputt"})"},
        // An error the shell knows in English carries its twin.
        {"an update error",
         [](Invocation c) { c.reply(fail(std::string("Es ist kein Update-Server eingerichtet."))); }, 500,
         R"({"error":"Es ist kein Update-Server eingerichtet.","error_en":"No update server is set up."})"},
        {"twice",
         [](Invocation c) {
             c.reply(Json(1));
             c.reply(Json(2));
         },
         200, "1"},
        {"later, from another thread",
         [](Invocation c) {
             // The thread captures the call by value, which keeps it open after the handler has
             // returned; the wait lets that return come first.
             std::thread([c] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 c.reply(Json("spät"));
             }).detach();
         },
         200, "\"spät\""},
    };
    // All cases share one connection, so a surplus answer to one request would show up as the
    // wrong answer to the next.
    HttpConnection conn(port());
    for (const auto& c : cases) {
        behaviour_ = c.behaviour;
        auto r = conn.request("POST", "/ipc/c", authed({{"Content-Type", "application/json"}}), "{}");
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_EQ(r->body, c.body) << c.what;
    }
}

TEST_F(BridgeTest, GarbageNeverStopsTheServer) {
    for (const std::string& bytes :
         {std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n"), std::string("GET / HTTP/9\r\n\r\n"),
          std::string("POST /ipc/x HTTP/1.1\r\nContent-Length: -5\r\n\r\n")}) {
        // Each input gets a fresh connection, because the server may close one after a malformed
        // request.
        HttpConnection conn(port());
        // The server may also just close the connection.
        if (auto r = conn.exchange_raw(bytes)) {
            EXPECT_GE(r->status, 400);
        }
    }
    // Announces ten body bytes, sends one and stays open on this side during the next call. A
    // server that took one connection at a time and waited for the rest would hang there.
    HttpConnection half(port());
    ASSERT_TRUE(half.send_raw("POST /ipc/x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{"));
    auto ok = call("x", "{}");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->status, 200);
}

TEST_F(BridgeTest, ServesThePageAndEventStreams) {
    // No secret is sent: the page is served without it, unlike commands and events. This request
    // offers three encodings and gets Brotli, while the one for "/" below offers none and gets the
    // text uncompressed.
    auto page = http_request(port(), "GET", "/einstellungen", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-encoding"), "br");
    EXPECT_TRUE(page->has("content-security-policy"));
    auto plain = http_request(port(), "GET", "/");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has("content-encoding"));
    EXPECT_TRUE(plain->body.starts_with("<!doctype html>")) << plain->body.substr(0, 40);
    EXPECT_EQ(http_request(port(), "DELETE", "/")->status, 405);

    HttpConnection events(port());
    ASSERT_TRUE(events.send_raw("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                "\r\nX-ZZ-Token: " + bridge_->secret() + "\r\n\r\n"));
    // A line that starts with a colon is a comment in an event stream. Waiting for it makes sure
    // the stream is open before the event is sent; an event sent earlier could be missed.
    ASSERT_TRUE(events.read_until(": bereit\n\n"));
    bridge_->event_sink()("hotkey-action", Json("toggle-turbo"));
    auto got = events.read_until("data: \"toggle-turbo\"\n\n");
    ASSERT_TRUE(got) << got.error();
    // The returned text still holds the response header, although the read before went past it, so
    // the content type can be checked here.
    EXPECT_NE(got->find("text/event-stream"), std::string::npos);
    EXPECT_NE(got->find("event: hotkey-action\ndata: \"toggle-turbo\"\n\n"), std::string::npos) << *got;
    // A stopped bridge takes events without harm.
    auto sink = bridge_->event_sink();
    bridge_->stop();
    sink("hotkey-action", Json("toggle-crosshair"));
}

TEST_F(BridgeTest, TheAnswerOfACommandThatStopsTheBridgeStillArrives) {
    // As the command that ends the program does: answer, then the bridge goes.
    behaviour_ = [this](Invocation c) {
        // The order matters: the answer is handed over first, and stop() must let it go out before
        // the connection closes. stop() also runs inside the handler here, so it cannot wait for
        // that same handler to finish.
        c.reply(Json(nullptr));
        bridge_->stop();
    };
    auto r = call("quit_app_cleanly", "{}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "null");
}

TEST_F(BridgeTest, SilentConnectionsAndManyEventStreamsNeverLockThePageOut) {
    // Far more connections than the cap, each sending nothing.
    std::vector<std::unique_ptr<HttpConnection>> silent;
    // The vector keeps the connections open. If silent ones could hold every place under the cap,
    // the call below would find none left.
    for (int i = 0; i < 200; ++i)
        silent.push_back(std::make_unique<HttpConnection>(port()));
    auto r = call("x", "{}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    silent.clear();

    const std::string open_events = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                    "\r\nX-ZZ-Token: " + bridge_->secret() + "\r\n\r\n";
    std::vector<std::unique_ptr<HttpConnection>> streams;
    for (int i = 0; i < 100; ++i) {
        streams.push_back(std::make_unique<HttpConnection>(port()));
        ASSERT_TRUE(streams.back()->send_raw(open_events));
        // Waiting for each greeting before opening the next stream fixes their order, so the last
        // one in the vector is also the newest for the bridge.
        ASSERT_TRUE(streams.back()->read_until(": bereit\n\n")) << i;
    }
    r = call("x", "{}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    // The newest streams are the ones still open: an event reaches the last one,
    // and the first one was ended.
    bridge_->event_sink()("hotkey-action", Json("toggle-turbo"));
    EXPECT_TRUE(streams.back()->read_until("data: \"toggle-turbo\"\n\n"));
    EXPECT_FALSE(streams.front()->read_until("data: \"toggle-turbo\"\n\n"));
}

TEST_F(BridgeTest, AConnectionWithoutAWholeHeaderIsClosedAfterFiveSeconds) {
    // The client's own limit of 8 seconds is above the 7 checked below, so a read that fails in
    // time was ended by the server and not by the client.
    HttpConnection slow(port(), std::chrono::seconds(8));
    ASSERT_TRUE(slow.send_raw("POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1"));
    const auto start = std::chrono::steady_clock::now();
    auto r = slow.read_until("never");
    EXPECT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
    EXPECT_TRUE(calls().empty());
}

TEST(BridgeLog, ControlCharactersAreEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get_app_settings", "get_app_settings"},
        {"a\nipc b", "a\\x0aipc b"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\t\x1b[2K\x7f", "\\x0d\\x09\\x1b[2K\\x7f"},
        {"back\\x0a", "back\\\\x0a"},
        {"\xc2\x85 \xc2\x9f \xc2\xa0 \xe2\x80\xa8 ü", "\\u0085 \\u009f \xc2\xa0 \xe2\x80\xa8 ü"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escape_for_log(in), out) << in;
}
