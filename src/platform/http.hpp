#pragma once
// Downloads over HTTP(S): WinHTTP on Windows, libcurl on the simulated machine.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::platform {

struct HttpRequest {
    std::string url;
    // A longer body fails the download before it is all read.
    std::uint64_t max_bytes = 0;
    std::chrono::milliseconds connect_timeout{10'000};
    // For the whole transfer, from the first lookup to the last byte.
    std::chrono::milliseconds timeout{60'000};
    // Bytes received so far and the announced total (0 when unknown).
    std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
    // Extra request headers, name and value.
    std::vector<std::pair<std::string, std::string>> headers;
    // false: a redirect is answered as it came (its 3xx status), never followed.
    bool follow_redirects = true;
    // Set from another thread, it stops the transfer within a second (`cancelled`).
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

enum class HttpErrorKind { invalid_url, insecure, unreachable, timeout, tls, too_large, failed, cancelled };

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::failed;
    std::string detail;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// One GET. The Windows backend speaks https only; the simulated machine has no
// network beyond its own loopback address, where plain http is allowed too.
HttpResult http_get(const HttpRequest& request);

// Portable pieces both backends share.
struct HttpUrl {
    std::string scheme; // "http" or "https", lower case
    std::string host;   // without brackets for IPv6
    std::uint16_t port = 0;
    std::string target; // path and query, at least "/"
};
std::expected<HttpUrl, HttpError> parse_http_url(std::string_view url);
// The error as one German sentence for the user.
std::string describe(const HttpError& error);
inline constexpr std::string_view kHttpUserAgent = "ZizirurIzudur";

} // namespace zz::platform
