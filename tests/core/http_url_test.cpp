// Address reading shared by both HTTP backends.
#include "platform/http.hpp"

#include <gtest/gtest.h>

using namespace zz;

// Scheme and host come back in lower case, the port defaults to 443 for https, and the fragment is
// dropped. IPv6 hosts lose their brackets. A target always starts with a slash, so "?q=1" becomes
// "/?q=1".
TEST(HttpUrl, ReadsHostPortAndTarget) {
    const struct {
        const char* url;
        const char *scheme, *host;
        int port;
        const char* target;
    } cases[] = {
        {"https://updates.example.de/updates/latest.json", "https", "updates.example.de", 443,
         "/updates/latest.json"},
        {"HTTPS://Example.DE:8443", "https", "example.de", 8443, "/"},
        {"http://127.0.0.1:5000/a?b=c#frag", "http", "127.0.0.1", 5000, "/a?b=c"},
        {"https://[::1]:9/x", "https", "::1", 9, "/x"},
        {"https://host?q=1", "https", "host", 443, "/?q=1"},
    };
    for (const auto& c : cases) {
        auto u = platform::parse_http_url(c.url);
        ASSERT_TRUE(u) << c.url;
        EXPECT_EQ(u->scheme, c.scheme) << c.url;
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->target, c.target) << c.url;
    }
}

// Refused are other schemes, user data, an empty host, a port that is empty, 0, above 65535 or
// followed by letters, an unclosed bracket, and spaces, line ends or underscores in the wrong
// place.
TEST(HttpUrl, RefusesWhatIsNoPlainHttpAddress) {
    for (const char* bad : {"", "ftp://host/x", "https://", "https://user:pw@host/", "https://host:0/",
                            "https://host:70000/", "https://host:/", "https://ho st/", "https://host/\n",
                            "https://[::1/", "https://h_o/", "file:///C:/x.exe", "https://host:12ab/"}) {
        auto u = platform::parse_http_url(bad);
        ASSERT_FALSE(u) << bad;
        EXPECT_EQ(u.error().kind, platform::HttpErrorKind::invalid_url) << bad;
    }
}
