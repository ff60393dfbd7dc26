/*
 * Answers GET requests on a kernel-chosen loopback port from a table of routes, on one background
 * thread. The test thread fills the table with set() and reads the counters; mutex_ guards the
 * routes, hits, requests and held connections that both threads touch. serve() accepts a
 * connection and answer() reads its head, looks up the route and sends the reply before the next
 * one is accepted. Waits are cut into 50 ms polls so that the destructor's stop_ is noticed soon.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zz::testing {
namespace {

int loopback_socket(std::uint16_t port, std::uint16_t* bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads which one it was.
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *bound = ntohs(addr.sin_port);
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the client into an error return; a SIGPIPE
        // would end the whole test process.
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        // send() may take only part: after 300 of 1000 bytes the loop goes on with the remaining
        // 700.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

HttpTestServer::HttpTestServer() {
    listen_fd_ = loopback_socket(0, &port_);
    ::listen(listen_fd_, 16);
    // Started last, once the socket listens and port_ is set, since serve() uses the socket at
    // once.
    thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
    stop_ = true;
    // The thread uses listen_fd_ and adds to held_, so it must have ended before either is closed;
    // after that no lock is needed.
    thread_.join();
    ::close(listen_fd_);
    for (int fd : held_)
        ::close(fd);
}

// Binding finds a free number, and the socket is closed without ever listening.
std::uint16_t HttpTestServer::closed_port() {
    std::uint16_t port = 0;
    ::close(loopback_socket(0, &port));
    return port;
}

void HttpTestServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int HttpTestServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::string HttpTestServer::last_request(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? std::string() : it->second;
}

void HttpTestServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) answer(fd);
    }
}

void HttpTestServer::answer(int fd) {
    std::string request;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 &&
           std::chrono::steady_clock::now() < give_up && !stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        auto n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    // "GET /a HTTP/1.1" has its second space at 6, so two characters from offset 4 give "/a". A
    // query string stays part of the path; other methods leave it empty.
    if (request.starts_with("GET ")) path = request.substr(4, request.find(' ', 4) - 4);
    Route route{404, "not found"};
    {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so a path without a route has hits too.
        ++hits_[path];
        requests_[path] = request.substr(0, request.find("\r\n\r\n"));
        // The route is copied so that the sending below runs without the lock and set() may
        // replace it meanwhile.
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
        if (route.hang) {
            held_.push_back(fd);
            return;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    // Without a length, the client learns the end of the body from the connection closing.
    if (route.send_length && !route.endless)
        head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    for (const auto& [name, value] : route.headers)
        head += name + ": " + value + "\r\n";
    send_all(fd, head + "\r\n");
    if (route.endless) {
        while (!stop_ && send_all(fd, route.body)) {
        }
    } else {
        send_all(fd, route.body);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace zz::testing
