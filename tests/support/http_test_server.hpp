#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: fixed answers by path,
// served one connection at a time until the server is destroyed.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zz::testing {

class HttpTestServer {
  public:
    struct Route {
        int status = 200;
        std::string body;
        bool hang = false;       // reads the request and never answers
        bool send_length = true; // false: the body ends when the connection does
        bool endless = false;    // sends the body again and again until the client gives up
        std::vector<std::pair<std::string, std::string>> headers; // extra answer headers
    };

    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void set(const std::string& path, Route route);
    void set(const std::string& path, std::string body) { set(path, Route{200, std::move(body)}); }
    std::string url(std::string_view path) const;
    int hits(const std::string& path) const;
    // The head of the last request for the path (request line and headers).
    std::string last_request(const std::string& path) const;

    // A loopback port on which nothing listens.
    static std::uint16_t closed_port();

  private:
    void serve();
    void answer(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
    std::map<std::string, std::string> requests_;
    std::vector<int> held_; // connections of hanging routes, closed at the end
    std::thread thread_;
};

} // namespace zz::testing
