// The only translation unit that sees Boost.Beast and Asio (and, on Windows, the
// socket headers they bring).
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include "shell/bridge.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/random.hpp"
#include "shell/updater.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zz::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(30);
// A connection that has not sent a whole request header in this time is closed:
// idle keep-alive connections of the page and a stranger's silent ones alike.
constexpr auto kHeaderTimeout = std::chrono::seconds(5);
// The page needs one event stream; a new one beyond this many ends the oldest.
constexpr std::size_t kMaxEventStreams = 16;
// How long a stop waits for answers already on their way to the page.
constexpr auto kStopDrainLimit = std::chrono::seconds(2);
constexpr std::string_view kRefused = R"({"error":"Zugriff verweigert."})";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

std::string hex(std::span<const std::byte> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[std::to_integer<unsigned>(b) >> 4]);
        out.push_back(digits[std::to_integer<unsigned>(b) & 15]);
    }
    return out;
}

// The error with its English twin when the shell knows one ("error_en").
std::string error_body(std::string_view message) {
    Json body{{"error", std::string(message)}};
    if (auto en = update_error_en(message)) body["error_en"] = std::move(*en);
    return json::dump_compact(body);
}

bool is_json_type(std::string_view content_type) {
    const auto media = content_type.substr(0, content_type.find(';'));
    std::string_view m = media;
    while (!m.empty() && m.back() == ' ')
        m.remove_suffix(1);
    return text::iequals_ascii(m, "application/json") ||
           (m.size() > 5 && text::iequals_ascii(m.substr(m.size() - 5), "+json"));
}

} // namespace

bool secrets_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

std::optional<std::string> percent_decode(std::string_view in) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        const int hi = i + 1 < in.size() ? digit(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? digit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string escape_for_log(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, which some terminals take as commands.
            const auto low = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out.push_back(digits[low >> 4]);
            out.push_back(digits[low & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

class Session;
class EventStream;

// Counts one connection as open for as long as it lives; the count outlives the
// bridge, since the last connections may end while it is taken down.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) {
        ++*open_;
    }
    ~ConnectionSlot() { --*open_; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
};

struct Bridge::Impl {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    InvokeHandler handler;
    UiPoster post_ui;
    BridgeOptions options;
    std::string secret;
    std::string host;   // "127.0.0.1:<port>"
    std::string origin; // "http://127.0.0.1:<port>"
    std::uint16_t port = 0;
    // Sessions whose command has not answered yet; the io thread alone touches these.
    std::set<std::shared_ptr<Session>> waiting;
    std::vector<std::weak_ptr<EventStream>> streams; // oldest first
    std::vector<std::weak_ptr<Session>> sessions;    // every connection that reads requests
    // Answers being written; a stop lets them reach the page first.
    std::shared_ptr<std::atomic<int>> writes_in_flight = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<std::size_t>> open_connections =
        std::make_shared<std::atomic<std::size_t>>(0);
    std::thread thread;
    std::mutex stop_mutex;
    std::weak_ptr<Impl> self;

    void accept();
    void emit(const std::string& frame);
    // At the connection cap: closes the connection that has waited longest for a
    // request; false when every connection is busy.
    bool close_longest_idle();
    void add_stream(const std::shared_ptr<EventStream>& stream);
};

// One event stream ("GET /events"): headers once, then one frame per event, until
// the page goes away.
class EventStream : public std::enable_shared_from_this<EventStream> {
  public:
    EventStream(beast::tcp_stream stream, std::shared_ptr<ConnectionSlot> slot)
        : stream_(std::move(stream)), slot_(std::move(slot)) {}

    void start() {
        stream_.expires_never();
        push("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: bereit\n\n");
        watch_for_close();
    }

    void push(std::string frame) {
        if (closed_) return;
        queue_.push_back(std::move(frame));
        if (!writing_) write_next();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

  private:
    void write_next() {
        if (queue_.empty() || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        net::async_write(stream_, net::buffer(queue_.front()),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->queue_.pop_front();
                             if (ec) return self->close();
                             self->write_next();
                         });
    }

    // The page sends nothing on this connection; a read ends when it closes.
    void watch_for_close() {
        stream_.async_read_some(net::buffer(probe_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) return self->close();
                                    self->watch_for_close();
                                });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<ConnectionSlot> slot_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool closed_ = false;
    std::array<char, 256> probe_{};
};

// One connection: requests in turn, each answered before the next is read. The
// header comes first and is checked on its own; a body is read only for a command
// that passed every check.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, Bridge::Impl& bridge)
        : stream_(std::move(socket)), bridge_(bridge),
          slot_(std::make_shared<ConnectionSlot>(bridge.open_connections)) {}

    void read_next() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        // The announced length is weighed once the header has passed the checks.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        awaiting_header_ = true;
        idle_since_ = std::chrono::steady_clock::now();
        stream_.expires_after(kHeaderTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // Waiting for a request since then; nothing while a request is in hand.
    std::optional<std::chrono::steady_clock::time_point> idle_since() const {
        if (!awaiting_header_ || closed_) return std::nullopt;
        return idle_since_;
    }
    void drop() { close(); }

    // On the io thread, with the command's answer.
    void answer(CommandReply reply) {
        if (reply)
            respond(json_response(200, json::dump_compact(*reply)));
        else
            respond(json_response(500, error_body(reply.error())));
    }

  private:
    // Ends or answers a failed read; whether the read failed.
    bool read_failed(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
            ec == net::error::connection_reset || ec == net::error::operation_aborted) {
            close();
            return true;
        }
        if (ec == http::error::body_limit) {
            keep_alive_ = false;
            respond(too_large());
            return true;
        }
        if (ec) {
            // A request that is not HTTP gets one refusal and the connection ends.
            keep_alive_ = false;
            respond(json_response(400, error_body("Ungültige Anfrage.")));
            return true;
        }
        return false;
    }

    void on_header(beast::error_code ec) {
        awaiting_header_ = false;
        if (read_failed(ec)) return;
        stream_.expires_after(kReadTimeout);
        const auto& req = parser_->get();
        keep_alive_ = req.keep_alive();
        // With two Host or Origin headers, one of them is a stranger's, whichever
        // one is looked at.
        if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1) {
            keep_alive_ = false;
            return respond(json_response(400, error_body("Ungültige Anfrage.")));
        }
        // The Host check keeps pages of other sites out even when a name of theirs
        // is made to resolve to this machine.
        if (req[http::field::host] != bridge_.host) return refuse();
        if (const auto origin = req[http::field::origin]; !origin.empty() && origin != bridge_.origin)
            return refuse();
        const std::string_view target = req.target();
        path_ = std::string(target.substr(0, target.find_first_of("?#")));
        const bool command = path_.starts_with("/ipc/");
        if ((command || path_ == "/events") && !has_secret(req)) return refuse();
        if (parser_->is_done()) return handle(parser_->release());
        if (!command) {
            // Files and events take no body: the answer ends the connection instead.
            keep_alive_ = false;
            return handle(parser_->release());
        }
        if (const auto length = parser_->content_length();
            length && *length > bridge_.options.max_body_bytes) {
            keep_alive_ = false;
            return respond(too_large());
        }
        parser_->body_limit(bridge_.options.max_body_bytes);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!self->read_failed(ec)) self->handle(self->parser_->release());
                         });
    }

    Response json_response(unsigned status, std::string body) {
        Response res{static_cast<http::status>(status), 11};
        res.set(http::field::content_type, "application/json");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.body() = std::move(body);
        return res;
    }

    Response too_large() { return json_response(413, error_body("Die Anfrage ist zu groß.")); }

    void refuse() {
        keep_alive_ = false;
        respond(json_response(403, std::string(kRefused)));
    }

    bool has_secret(const Request& req) const {
        const auto it = req.find(kSecretHeader);
        return it != req.end() && secrets_equal(it->value(), bridge_.secret);
    }

    // A request whose header passed the checks.
    void handle(const Request& req) {
        const std::string_view path = path_;
        if (path.starts_with("/ipc/")) return handle_command(req, path.substr(5));
        if (path == "/events") return handle_events(req);
        return handle_file(req, path);
    }

    void handle_command(const Request& req, std::string_view raw_name) {
        if (req.method() != http::verb::post)
            return respond(json_response(405, error_body("Nur POST ist erlaubt.")));
        const auto name = percent_decode(raw_name);
        if (!name || name->empty()) return respond(json_response(400, error_body("Ungültiger Befehlsname.")));
        std::variant<Json, std::string> arguments = Json::object();
        const std::string& body = req.body();
        if (is_json_type(req[http::field::content_type])) {
            if (!body.empty()) {
                if (!json_depth_within(body, bridge_.options.max_json_depth))
                    return respond(
                        json_response(400, error_body("Die Argumente sind zu tief verschachtelt.")));
                auto parsed = json::parse_strict(body);
                if (!parsed)
                    return respond(json_response(400, error_body("Ungültiges JSON: " + parsed.error())));
                arguments = std::move(*parsed);
            }
        } else if (!body.empty()) {
            arguments = body;
        }
        invoke(text::sanitize_utf8(*name), std::move(arguments));
    }

    void invoke(std::string command, std::variant<Json, std::string> arguments);

    void handle_events(const Request& req) {
        if (req.method() != http::verb::get)
            return respond(json_response(405, error_body("Nur GET ist erlaubt.")));
        auto stream = std::make_shared<EventStream>(std::move(stream_), std::move(slot_));
        closed_ = true; // the connection is the stream's now
        bridge_.add_stream(stream);
        stream->start();
    }

    void handle_file(const Request& req, std::string_view raw_path) {
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            Response res{http::status::method_not_allowed, 11};
            res.set(http::field::allow, "GET, HEAD");
            return respond(std::move(res));
        }
        const auto path = percent_decode(raw_path);
        if (!path) return respond(json_response(400, error_body("Ungültiger Pfad.")));
        const auto& table = bridge_.options.files ? *bridge_.options.files : embedded_ui_files();
        const bool br = accepts_brotli(req[http::field::accept_encoding]);
        auto served = serve_ui_file(table, *path, br, bridge_.origin);
        Response res{static_cast<http::status>(served.status), 11};
        res.set(http::field::content_type, served.content_type);
        res.set("X-Content-Type-Options", "nosniff");
        res.set(http::field::vary, "Accept-Encoding");
        res.set(http::field::cache_control, "no-cache");
        if (served.brotli) res.set(http::field::content_encoding, "br");
        if (served.content_security_policy)
            res.set("Content-Security-Policy", *served.content_security_policy);
        res.body() = std::move(served.body);
        if (req.method() == http::verb::head) {
            res.prepare_payload();
            const auto length = res.body().size();
            res.body().clear();
            res.content_length(length);
            head_ = true;
        }
        respond(std::move(res));
    }

    void respond(Response res) {
        res.keep_alive(keep_alive_);
        if (!head_) res.prepare_payload();
        head_ = false;
        auto shared = std::make_shared<Response>(std::move(res));
        ++*bridge_.writes_in_flight;
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared, writes = bridge_.writes_in_flight](
                              beast::error_code ec, std::size_t) {
                              --*writes;
                              if (ec || !self->keep_alive_) return self->close();
                              self->read_next();
                          });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    Bridge::Impl& bridge_;
    std::shared_ptr<ConnectionSlot> slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string path_; // of the request in hand, without query and fragment
    bool keep_alive_ = true;
    bool head_ = false;
    bool awaiting_header_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point idle_since_{};
};

namespace {

// Answers exactly once: the first reply wins, and a reply function dropped
// without an answer still answers, so no request of the page waits forever.
struct ReplyOnce {
    std::weak_ptr<Bridge::Impl> bridge;
    std::weak_ptr<Session> session;
    std::string command;
    std::atomic<bool> done{false};

    void send(CommandReply reply) {
        if (done.exchange(true)) return;
        auto b = bridge.lock();
        if (!b) return;
        // The handler runs only while the bridge's io thread does, so the raw
        // pointer is live then; a shared one would keep a stopped bridge alive.
        net::post(b->ioc, [b = b.get(), s = session, reply = std::move(reply)]() mutable {
            auto live = s.lock();
            if (!live || !b->waiting.erase(live)) return;
            live->answer(std::move(reply));
        });
    }
    ~ReplyOnce() {
        if (!done) send(fail("Der Befehl " + command + " wurde nicht beantwortet."));
    }
};

} // namespace

void Session::invoke(std::string command, std::variant<Json, std::string> arguments) {
    // The command may take as long as it needs; the page waits for it.
    stream_.expires_never();
    bridge_.waiting.insert(shared_from_this());
    if (bridge_.options.trace) std::fprintf(stderr, "ipc %s\n", escape_for_log(command).c_str());
    auto once = std::make_shared<ReplyOnce>();
    once->bridge = bridge_.self;
    once->session = weak_from_this();
    once->command = command;
    auto invocation = std::make_shared<Invocation>(Invocation{
        std::move(command), std::move(arguments), [once](CommandReply r) { once->send(std::move(r)); }});
    auto handler = bridge_.handler;
    bridge_.post_ui([handler, invocation] {
        const ReplyFn reply = invocation->reply;
        try {
            handler(std::move(*invocation));
        } catch (const std::exception& e) {
            reply(fail(e.what()));
        } catch (...) {
            reply(fail("Unbekannter Fehler"));
        }
    });
}

void Bridge::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
        if (!ec) {
            beast::error_code ignored;
            // At the cap the connection idle longest makes room, so that silent
            // connections of a stranger never lock the page out.
            if (*open_connections >= options.max_connections && !close_longest_idle()) {
                // Nothing is read from a connection over the limit.
                socket.close(ignored);
            } else {
                socket.set_option(tcp::no_delay(true), ignored);
                auto session = std::make_shared<Session>(std::move(socket), *this);
                std::erase_if(sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
                sessions.push_back(session);
                session->read_next();
            }
        }
        accept();
    });
}

bool Bridge::Impl::close_longest_idle() {
    std::shared_ptr<Session> oldest;
    std::chrono::steady_clock::time_point oldest_since{};
    for (const auto& weak : sessions) {
        auto s = weak.lock();
        if (!s) continue;
        const auto since = s->idle_since();
        if (since && (!oldest || *since < oldest_since)) {
            oldest = s;
            oldest_since = *since;
        }
    }
    if (!oldest) return false;
    oldest->drop();
    return true;
}

void Bridge::Impl::add_stream(const std::shared_ptr<EventStream>& stream) {
    std::erase_if(streams, [](const std::weak_ptr<EventStream>& s) { return s.expired(); });
    while (streams.size() >= kMaxEventStreams) {
        if (auto old = streams.front().lock()) old->close();
        streams.erase(streams.begin());
    }
    streams.push_back(stream);
}

void Bridge::Impl::emit(const std::string& frame) {
    std::erase_if(streams, [](const std::weak_ptr<EventStream>& s) { return s.expired(); });
    for (const auto& s : streams)
        if (auto live = s.lock()) live->push(frame);
}

Result<std::unique_ptr<Bridge>> Bridge::start(InvokeHandler handler, UiPoster post_ui,
                                              BridgeOptions options) {
    std::array<std::byte, kSecretBytes> random{};
    if (auto filled = platform::fill_random(random); !filled)
        return fail("Der Zufallsgenerator des Systems ist nicht verfügbar: " + filled.error());
    auto impl = std::make_shared<Impl>();
    impl->self = impl;
    impl->handler = std::move(handler);
    impl->post_ui = std::move(post_ui);
    impl->options = options;
    impl->secret = hex(random);
    beast::error_code ec;
    // Loopback only, and no address reuse: nobody else may share the port.
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("Die Verbindung zur Oberfläche kann nicht geöffnet werden: " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->host = "127.0.0.1:" + std::to_string(impl->port);
    impl->origin = "http://" + impl->host;
    impl->accept();
    impl->thread = std::thread([raw = impl.get()] {
        for (;;) {
            try {
                raw->ioc.run();
                return;
            } catch (const std::exception& e) {
                // A fault in one request must not end the others.
                std::fprintf(stderr, "bridge: %s\n", e.what());
            }
        }
    });
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
    stop();
}

void Bridge::stop() {
    // A command may stop the bridge on the UI thread while its owner does too.
    std::lock_guard lock(impl_->stop_mutex);
    if (!impl_->thread.joinable()) return;
    // Answers already given (the reply of the command that ends the program among
    // them) still reach the page: no new connection is taken, the jobs posted so
    // far run, and the writes they started end, within a limit.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    net::post(impl_->ioc, [raw = impl_.get(), drained] {
        beast::error_code ignored;
        raw->acceptor.close(ignored);
        drained->store(true);
    });
    const auto give_up = std::chrono::steady_clock::now() + kStopDrainLimit;
    while (std::chrono::steady_clock::now() < give_up && (!drained->load() || *impl_->writes_in_flight > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    impl_->ioc.stop();
    impl_->thread.join();
}

std::uint16_t Bridge::port() const {
    return impl_->port;
}
std::string Bridge::origin() const {
    return impl_->origin;
}
const std::string& Bridge::secret() const {
    return impl_->secret;
}
std::string Bridge::page_url() const {
    return impl_->origin + "/#token=" + impl_->secret;
}

EventSink Bridge::event_sink() const {
    return [weak = std::weak_ptr<Impl>(impl_)](const std::string& event, const Json& payload) {
        auto impl = weak.lock();
        if (!impl) return;
        std::string name;
        for (char c : event)
            if (c != '\r' && c != '\n') name.push_back(c);
        auto frame =
            "event: " + text::sanitize_utf8(name) + "\ndata: " + json::dump_compact(payload) + "\n\n";
        net::post(impl->ioc, [raw = impl.get(), frame = std::move(frame)] { raw->emit(frame); });
    };
}

} // namespace zz::shell
