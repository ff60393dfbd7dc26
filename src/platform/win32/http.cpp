/*
 * Performs one blocking HTTPS GET over WinHTTP and returns the status with the whole body, or an
 * error sorted by kind. Session, connection and request handles are opened in that order and
 * closed in reverse as the function returns. A helper thread watches the caller's cancel flag and
 * closes the request handle to break a blocked call. The body is read in pieces, with the size
 * limit, the overall deadline and the flag checked on each round. Any HTTP status counts as a
 * response, so a 404 is not an error here.
 */
#include "platform/http.hpp"

#include "platform/win32/util.hpp"

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace zz::platform {
using namespace win32;
namespace {

// Sole owner of a WinHTTP handle; release gives the handle up without closing it.
class InternetHandle {
  public:
    explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
    ~InternetHandle() {
        if (h_) WinHttpCloseHandle(h_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return h_; }
    HINTERNET release() { return std::exchange(h_, nullptr); }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HINTERNET h_;
};

// Closes the request handle from a thread of its own once the request's cancel flag
// is set: the blocked WinHTTP call then fails at once.
class Canceller {
  public:
    // Without a cancel flag no thread is started, and the destructor has nothing to join.
    Canceller(const std::atomic<bool>* cancel, InternetHandle& request) : request_(request) {
        if (cancel)
            thread_ = std::thread([this, cancel] {
                std::unique_lock lock(mutex_);
                while (!done_) {
                    if (cancel->load()) {
                        WinHttpCloseHandle(request_.get());
                        // Tells the destructor that the handle is gone.
                        closed_ = true;
                        return;
                    }
                    // Nobody signals a change of the cancel flag, so it is polled every 50 ms. The
                    // wait gives up the mutex meanwhile, which lets the destructor set done_ and
                    // end the wait at once.
                    changed_.wait_for(lock, std::chrono::milliseconds(50));
                }
            });
    }
    ~Canceller() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
        // The handle is already closed, so the owner has to forget it or it would be closed a
        // second time. Reading closed_ without the lock is fine after the join.
        if (closed_) request_.release();
    }
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

  private:
    InternetHandle& request_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool closed_ = false;
    std::thread thread_;
};

HttpError error_of(DWORD code, const HttpRequest& request) {
    const std::string detail = "WinHTTP-Fehler " + std::to_string(code);
    // Checked before the code, because a call broken by the closed handle fails with a code that
    // says nothing about cancelling.
    if (request.cancel && request.cancel->load()) return {HttpErrorKind::cancelled, detail};
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
        return {HttpErrorKind::timeout, std::to_string(request.timeout.count()) + " ms"};
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return {HttpErrorKind::unreachable, detail};
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
        return {HttpErrorKind::tls, detail};
    default:
        return {HttpErrorKind::failed, detail};
    }
}

std::unexpected<HttpError> last_error(const HttpRequest& request) {
    return std::unexpected(error_of(GetLastError(), request));
}

// Keeps a time-out within 1 and the largest signed 32-bit value. The lower bound matters because
// WinHTTP takes 0 as no time limit, so a spent or zero time-out must become 1 ms.
DWORD clamp_ms(std::chrono::milliseconds ms) {
    return static_cast<DWORD>(std::clamp<long long>(ms.count(), 1, 0x7fffffff));
}

// The announced body length, or 0 when the header is absent or not a number. Callers cannot tell
// that from a body announced as empty.
std::uint64_t content_length(HINTERNET request) {
    wchar_t buf[32];
    DWORD size = sizeof(buf);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return 0;
    try {
        // On success size counts bytes without the terminator: for 1234 it is 8, which gives 4
        // characters.
        return std::stoull(std::wstring(buf, size / sizeof(wchar_t)));
    } catch (...) {
        return 0;
    }
}

} // namespace

HttpResult http_get(const HttpRequest& request) {
    // Taken before any network work, so the deadline checked in the read loop also counts name
    // lookup, connecting and waiting for the headers.
    const auto start = std::chrono::steady_clock::now();
    auto url = parse_http_url(request.url);
    if (!url) return std::unexpected(url.error());
    if (url->scheme != "https") return std::unexpected(HttpError{HttpErrorKind::insecure, request.url});

    const auto agent = wide(kHttpUserAgent);
    HINTERNET opened = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
    if (!opened) // before Windows 8.1
        opened = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    InternetHandle session(opened);
    if (!session) return last_error(request);
    // TLS 1.2 or newer only; systems without TLS 1.3 refuse that flag.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }
    // Connecting may not outlast the request: a connect limit of 5000 ms with a total of 3000 ms
    // becomes 3000 ms.
    const DWORD connect_ms = clamp_ms(std::min(request.connect_timeout, request.timeout));
    const DWORD total_ms = clamp_ms(request.timeout);
    if (!WinHttpSetTimeouts(session.get(), static_cast<int>(connect_ms), static_cast<int>(connect_ms),
                            static_cast<int>(total_ms), static_cast<int>(total_ms)))
        return last_error(request);

    InternetHandle connection(WinHttpConnect(session.get(), wide(url->host).c_str(), url->port, 0));
    if (!connection) return last_error(request);
    InternetHandle req(WinHttpOpenRequest(connection.get(), L"GET", wide(url->target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          WINHTTP_FLAG_SECURE));
    if (!req) return last_error(request);
    // Declared after req so that it is destroyed first: its thread has ended, and a handle it
    // closed is released, before req would close it.
    Canceller canceller(request.cancel, req);
    DWORD policy = request.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                            : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // Failing to set the policy is fatal only when redirects are forbidden, since the request
    // might otherwise follow one against the caller's wish.
    if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy)) &&
        !request.follow_redirects)
        return last_error(request);
    std::wstring extra;
    for (const auto& [name, value] : request.headers) {
        // A line break inside would smuggle further headers in.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return std::unexpected(HttpError{HttpErrorKind::failed, "Kopfzeile " + name});
        extra += wide(name) + L": " + wide(value) + L"\r\n";
    }
    // A length of -1 makes WinHTTP measure the null-terminated header text itself.
    if (!WinHttpSendRequest(req.get(), extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                            extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req.get(), nullptr))
        return last_error(request);

    HttpResponse response;
    DWORD status = 0, status_size = sizeof(status);
    if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
        return last_error(request);
    response.status = static_cast<int>(status);
    const auto total = content_length(req.get());
    const auto too_large = [&] {
        return std::unexpected(
            HttpError{HttpErrorKind::too_large, std::to_string(request.max_bytes) + " Bytes"});
    };
    // Turns away an oversized body before any of it is read. An unknown length arrives as 0 and
    // passes, so the loop checks the limit again as data comes in.
    if (total > request.max_bytes) return too_large();

    std::string chunk;
    for (;;) {
        if (request.cancel && request.cancel->load())
            return std::unexpected(HttpError{HttpErrorKind::cancelled, request.url});
        // The per-call timeouts would let a slow server stretch the transfer; the
        // whole of it must end within the request's time-out.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (elapsed >= request.timeout)
            return std::unexpected(
                HttpError{HttpErrorKind::timeout, std::to_string(request.timeout.count()) + " ms"});
        // Each wait gets only what is left: with a time-out of 10000 ms and 7500 ms gone, the next
        // receive may take 2500 ms.
        DWORD remaining = clamp_ms(request.timeout - elapsed);
        WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &remaining, sizeof(remaining));
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(req.get(), &available)) return last_error(request);
        // Zero bytes available marks the end of the body.
        if (available == 0) break;
        // Checked before reading, so the body never grows past the limit: with 90 bytes held, 20
        // available and a limit of 100, the transfer stops at 90.
        if (response.body.size() + available > request.max_bytes) return too_large();
        // At most 1 MiB per read, however much is waiting; the next round fetches the rest, after
        // another look at the flag and the clock.
        chunk.resize(std::min<DWORD>(available, 1 << 20));
        DWORD read = 0;
        if (!WinHttpReadData(req.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read))
            return last_error(request);
        if (read == 0) break;
        response.body.append(chunk.data(), read);
        // Runs on the calling thread after each piece. The total is 0 when the server gave no
        // usable length, so a percentage needs a check first.
        if (request.on_progress) request.on_progress(response.body.size(), total);
    }
    return response;
}

} // namespace zz::platform
