// The simulated machine's network: real HTTP(S) through libcurl, but only to the
// machine's own loopback address, so tests and demo runs never reach outside.
#include "platform/http.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

namespace zz::platform {
namespace {

bool is_loopback_name(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Checked again for the address actually connected to.
curl_socket_t open_loopback_socket(void*, curlsocktype, curl_sockaddr* address) {
    bool loopback = false;
    if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (address->family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    // Makes libcurl give up on this address, so no connection is tried even if a permitted name
    // resolves to somewhere else. Other address families end here too.
    if (!loopback) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

// State of one http_get call, handed to on_data as its user pointer. It sits on that call's stack,
// which outlives the transfer because http_get blocks until it is done.
struct Transfer {
    const HttpRequest* request = nullptr;
    CURL* curl = nullptr;
    std::string body;
    bool too_large = false;
};

// Returning less than was offered makes libcurl stop with CURLE_WRITE_ERROR. A cancel and an
// oversized body both end that way, and error_of tells them apart by the cancel flag and
// too_large.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto n = size * count;
    if (t->request->cancel && t->request->cancel->load()) return 0;
    // Checked before appending, so body never grows past max_bytes: with a limit of 100 and 90
    // bytes held, 10 more are accepted and 11 abort.
    if (t->body.size() + n > t->request->max_bytes) {
        t->too_large = true;
        return 0; // aborts the transfer
    }
    t->body.append(data, n);
    if (t->request->on_progress) {
        // libcurl gives -1 when the server named no length; on_progress then gets a total of 0.
        curl_off_t total = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        t->request->on_progress(t->body.size(), total > 0 ? static_cast<std::uint64_t>(total) : 0);
    }
    return n;
}

HttpError error_of(CURLcode code, const Transfer& t, const HttpRequest& request) {
    const std::string detail = curl_easy_strerror(code);
    // Comes before the code is looked at, because a cancelled transfer can surface as a write
    // error or an abort. If the flag is set, it outranks whatever else went wrong.
    if (request.cancel && request.cancel->load()) return {HttpErrorKind::cancelled, detail};
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {HttpErrorKind::unreachable, detail};
    case CURLE_OPERATION_TIMEDOUT:
        return {HttpErrorKind::timeout, std::to_string(request.timeout.count()) + " ms"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return {HttpErrorKind::tls, detail};
    // libcurl's own limit reports this code, while on_data's limit arrives as a write error; both
    // give the same kind and text.
    case CURLE_FILESIZE_EXCEEDED:
        return {HttpErrorKind::too_large, std::to_string(request.max_bytes) + " Bytes"};
    case CURLE_WRITE_ERROR:
        if (t.too_large) return {HttpErrorKind::too_large, std::to_string(request.max_bytes) + " Bytes"};
        [[fallthrough]];
    default:
        return {HttpErrorKind::failed, detail};
    }
}

// The transfer in steps of at most 100 ms, so that a cancel is seen at once.
CURLcode perform_cancellable(CURL* curl, const std::atomic<bool>& cancel) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, curl);
    // Stays in place when the loop ends by a cancel, so the caller sees a failure and error_of
    // turns it into cancelled.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        if (cancel.load()) break;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // The transfer's outcome is only in this message; curl_multi_perform returning
            // CURLM_OK says nothing about it. It must be read before the handle is removed.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            break;
        }
        // Returns early when the socket has something to do, so the 100 ms bound a quiet
        // connection and don't slow a busy one.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // The easy handle is detached but not freed: http_get still reads the status from it and
    // cleans it up.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

} // namespace

HttpResult http_get(const HttpRequest& request) {
    auto url = parse_http_url(request.url);
    if (!url) return std::unexpected(url.error());
    if (!is_loopback_name(url->host))
        return std::unexpected(
            HttpError{HttpErrorKind::unreachable, "der simulierte Rechner hat kein Netz außer 127.0.0.1"});

    static std::once_flag once;
    // Global setup must be done once, before the first handle is made; call_once keeps parallel
    // first requests from racing.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Transfer t;
    t.request = &request;
    t.curl = curl_easy_init();
    if (!t.curl) return std::unexpected(HttpError{HttpErrorKind::failed, "libcurl"});
    const std::string user_agent(kHttpUserAgent);
    curl_easy_setopt(t.curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect could lead off the machine; the Windows side follows them.
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    // Turns off proxies for all hosts, including those named in environment variables; otherwise
    // the connection would go to the proxy and not to the host checked above.
    curl_easy_setopt(t.curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(t.curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(t.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    curl_easy_setopt(t.curl, CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporary string may go. The list itself is not
    // copied by the handle and has to live until the transfer is over.
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (headers) curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode code =
        request.cancel ? perform_cancellable(t.curl, *request.cancel) : curl_easy_perform(t.curl);
    curl_slist_free_all(headers);
    long status = 0;
    // Must come before the cleanup, which frees the handle.
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(t.curl);
    // An HTTP error status is no transfer error: a 404 comes back as a response with its body.
    if (code != CURLE_OK) return std::unexpected(error_of(code, t, request));
    return HttpResponse{static_cast<int>(status), std::move(t.body)};
}

} // namespace zz::platform
