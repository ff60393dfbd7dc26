/*
 * Speaks HTTP/1.1 over one loopback socket and runs each asynchronous read or write to its end
 * before returning. The constructor connects and keeps a failure for send_raw() to report;
 * request() builds the text, exchange_raw() sends it and read_response() parses the answer.
 * Received bytes collect in pending, which read_response() consumes and read_until() only
 * searches, so the next call begins with what the last one left. Every read or write step gets the
 * full timeout anew, so a whole exchange can last longer than that.
 */
#include "support/http_client.hpp"

#include "core/text.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <optional>

namespace zz::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct HttpConnection::Impl {
    net::io_context ioc;
    tcp::socket socket{ioc};
    std::uint16_t port = 0;
    std::chrono::milliseconds timeout;
    std::string pending; // bytes read past the last response
    std::optional<std::string> connect_error;

    // Runs one asynchronous step with the timeout; the error, if any.
    template <class Start> std::optional<std::string> step(Start start) {
        std::optional<boost::system::error_code> result;
        start([&](boost::system::error_code ec, std::size_t) { result = ec; });
        // A context that has run out of work stays stopped, and run_for() would then return at
        // once without running the new operation.
        ioc.restart();
        ioc.run_for(timeout);
        if (!result) {
            // The handler writes to result on this stack frame, so the cancelled operation is run
            // to its end here; left queued, it would later write through a dangling reference.
            socket.cancel();
            ioc.restart();
            ioc.run();
            return "timeout";
        }
        if (*result) return result->message();
        return std::nullopt;
    }

    std::optional<std::string> read_more() {
        std::array<char, 16384> buf;
        std::size_t got = 0;
        auto err = step([&](auto handler) {
            socket.async_read_some(net::buffer(buf),
                                   [&, handler](boost::system::error_code ec, std::size_t n) {
                                       got = n;
                                       handler(ec, n);
                                   });
        });
        // Runs on an error too: got stays 0 unless the handler reported bytes. The end of the
        // stream reaches the caller as an error text.
        pending.append(buf.data(), got);
        return err;
    }

    Result<HttpResponse> read_response() {
        std::size_t header_end;
        // An earlier read may have brought this head along already; then nothing is read.
        while ((header_end = pending.find("\r\n\r\n")) == std::string::npos)
            if (auto err = read_more()) return fail("reading the response head: " + *err);
        HttpResponse res;
        const std::string head = pending.substr(0, header_end);
        pending.erase(0, header_end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        // "HTTP/1.1 200" is the shortest line accepted: 12 characters, the status digits at
        // offsets 9 to 11.
        if (status_line.size() < 12) return fail("bad status line: " + status_line);
        res.status = std::stoi(status_line.substr(9, 3));
        while (line_end != std::string::npos) {
            const auto start = line_end + 2;
            line_end = head.find("\r\n", start);
            const auto line =
                head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            // A repeated header keeps its last value.
            res.headers[text::ascii_lower(line.substr(0, colon))] = value;
        }
        if (res.has("content-length")) {
            const auto length = std::stoul(res.header("content-length"));
            while (pending.size() < length)
                if (auto err = read_more()) return fail("reading the body: " + *err);
            // With a length of 5 and "helloHTTP/1.1" pending, the body is "hello" and the rest
            // stays for the next response.
            res.body = pending.substr(0, length);
            pending.erase(0, length);
        } else {
            // Without a length the body lasts until a read fails, as it does when the server
            // closes the connection; a timeout ends it too.
            while (!read_more()) {
            }
            res.body = std::move(pending);
            pending.clear();
        }
        return res;
    }
};

HttpConnection::HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
    impl_->timeout = timeout;
    boost::system::error_code ec;
    impl_->socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    if (ec) impl_->connect_error = ec.message();
}

HttpConnection::~HttpConnection() = default;

Result<void> HttpConnection::send_raw(const std::string& bytes) {
    if (impl_->connect_error) return fail("connect: " + *impl_->connect_error);
    // The buffer points into the caller's string, which works because step() does not return
    // before the write has ended.
    if (auto err =
            impl_->step([&](auto handler) { net::async_write(impl_->socket, net::buffer(bytes), handler); }))
        return fail("writing: " + *err);
    return {};
}

Result<HttpResponse> HttpConnection::exchange_raw(const std::string& bytes) {
    if (auto sent = send_raw(bytes); !sent) return fail(sent.error());
    return impl_->read_response();
}

Result<HttpResponse> HttpConnection::request(const std::string& method, const std::string& target,
                                             const Headers& headers, const std::string& body) {
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [name, value] : headers) {
        if (text::iequals_ascii(name, "host")) has_host = true;
        req += name + ": " + value + "\r\n";
    }
    if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(impl_->port) + "\r\n";
    // A POST states its length even when it is 0; other methods do so only with a body.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return exchange_raw(req);
}

Result<std::string> HttpConnection::read_until(const std::string& text) {
    while (impl_->pending.find(text) == std::string::npos)
        if (auto err = impl_->read_more()) return fail(*err + "; read so far: " + impl_->pending);
    // pending keeps its bytes, so a second search for the same text succeeds without reading.
    return impl_->pending;
}

Result<HttpResponse> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                  const Headers& headers, const std::string& body) {
    HttpConnection c(port);
    return c.request(method, target, headers, body);
}

} // namespace zz::testing
