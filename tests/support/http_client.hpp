#pragma once
// A small blocking HTTP/1.1 client for tests and benchmarks of the loopback bridge.
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zz::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
    bool has(const std::string& name) const { return headers.contains(name); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One connection to 127.0.0.1:port; requests in turn, kept alive.
class HttpConnection {
  public:
    explicit HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Sends "Host: 127.0.0.1:<port>" unless headers name a Host of their own.
    Result<HttpResponse> request(const std::string& method, const std::string& target,
                                 const Headers& headers = {}, const std::string& body = {});
    // Sends bytes as they are and reads one response.
    Result<HttpResponse> exchange_raw(const std::string& bytes);
    // Reads until text appears (event streams); what was read so far.
    Result<std::string> read_until(const std::string& text);
    Result<void> send_raw(const std::string& bytes);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
Result<HttpResponse> http_request(std::uint16_t port, const std::string& method, const std::string& target,
                                  const Headers& headers = {}, const std::string& body = {});

} // namespace zz::testing
