/*
 * Splits an http or https address into scheme, host, port and target, and words an HttpError for
 * the user. parse_http_url narrows views into the caller's text and copies the pieces into an
 * HttpUrl as they are accepted. A broken rule returns through bad_url, so the caller gets either a
 * complete HttpUrl or an invalid_url error carrying the whole address.
 */
#include "platform/http.hpp"

#include "core/text.hpp"

#include <charconv>

namespace zz::platform {
namespace {

std::unexpected<HttpError> bad_url(std::string_view url) {
    return std::unexpected(HttpError{HttpErrorKind::invalid_url, std::string(url)});
}

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

std::expected<HttpUrl, HttpError> parse_http_url(std::string_view url) {
    // Refusing spaces, control characters and non-ASCII bytes up front keeps line breaks out of
    // the host and target. The unsigned type matters: as signed values, bytes from 0x80 up would
    // be negative.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return bad_url(url);
    HttpUrl out;
    std::string_view rest;
    if (text::starts_with_icase_ascii(url, "https://")) {
        out.scheme = "https";
        out.port = 443;
        rest = url.substr(8);
    } else if (text::starts_with_icase_ascii(url, "http://")) {
        out.scheme = "http";
        out.port = 80;
        rest = url.substr(7);
    } else {
        return bad_url(url);
    }
    // The fragment is cut first, so that a '/' or '?' behind the '#' cannot be taken for the start
    // of the target.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto slash = rest.find_first_of("/?");
    auto authority = rest.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (out.target.front() == '?') out.target.insert(0, "/");
    // Credentials in the address are never sent anywhere.
    if (authority.find('@') != std::string_view::npos || authority.empty()) return bad_url(url);
    std::string_view port_text;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return bad_url(url);
        out.host = std::string(authority.substr(1, close - 1));
        if (out.host.empty() || out.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return bad_url(url);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return bad_url(url);
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
        if (out.host.empty()) return bad_url(url);
        for (char c : out.host)
            if (!host_char(c)) return bad_url(url);
    }
    // A colon with nothing behind it also enters here and fails in from_chars, while an address
    // without a colon keeps the scheme's default port. The authority is known to be non-empty,
    // which back() needs.
    if (!port_text.empty() || authority.back() == ':') {
        unsigned port = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The end check refuses trailing characters such as "80x", and the range check must come
        // before the narrowing to 16 bits.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return bad_url(url);
        out.port = static_cast<std::uint16_t>(port);
    }
    out.host = text::ascii_lower(out.host);
    return out;
}

std::string describe(const HttpError& error) {
    switch (error.kind) {
    case HttpErrorKind::invalid_url:
        return "Die Adresse ist ungültig: " + error.detail;
    case HttpErrorKind::insecure:
        return "Nur verschlüsselte Verbindungen (https://) sind erlaubt: " + error.detail;
    case HttpErrorKind::unreachable:
        return "Der Server ist nicht erreichbar (" + error.detail + ")";
    case HttpErrorKind::timeout:
        return "Der Server hat nicht rechtzeitig geantwortet (" + error.detail + ")";
    case HttpErrorKind::tls:
        return "Die sichere Verbindung ist fehlgeschlagen (" + error.detail + ")";
    case HttpErrorKind::too_large:
        return "Die Antwort ist größer als erlaubt (" + error.detail + ")";
    case HttpErrorKind::cancelled:
        return "Die Übertragung wurde abgebrochen";
    case HttpErrorKind::failed:
        break;
    }
    return "Die Übertragung ist fehlgeschlagen (" + error.detail + ")";
}

} // namespace zz::platform
