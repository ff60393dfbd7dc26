/*
 * Converts an IpAddress to text and back. ip_from_text takes text without a colon as IPv4 and
 * hands it to dotted; otherwise groups reads the hex parts on either side of a possible "::". Both
 * directions share one layout: IPv6 group i lies in bytes 2i and 2i + 1, high byte first.
 */
#include "platform/net.hpp"

#include <cstdio>
#include <vector>

namespace zz::platform {
namespace {

std::optional<std::array<std::uint8_t, 4>> dotted(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t pos = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less. A fourth digit stays unread and
        // fails the next dot check or the final length check.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        const std::size_t digits = pos - start;
        // A lone "0" passes, but "01" is refused.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups of up to four hex digits separated by single colons.
std::optional<std::vector<std::uint16_t>> groups(std::string_view text) {
    std::vector<std::uint16_t> out;
    // Empty text is valid here because either side of "::" may be empty, as in "::1".
    if (text.empty()) return out;
    std::size_t pos = 0;
    for (;;) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] != ':') {
            const int d = hex_digit(text[pos++]);
            if (d < 0 || ++digits > 4) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
        }
        // No digits means a stray colon: for "1:" the second pass starts at the end of the text
        // and stops here.
        if (digits == 0) return std::nullopt;
        out.push_back(static_cast<std::uint16_t>(value));
        if (pos == text.size()) return out;
        ++pos; // the colon
    }
}

} // namespace

std::string ip_to_text(const IpAddress& a) {
    char buf[48];
    if (!a.v6) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
        return buf;
    }
    std::array<unsigned, 8> g{};
    for (std::size_t i = 0; i < 8; ++i)
        g[i] = (static_cast<unsigned>(a.bytes[2 * i]) << 8) | a.bytes[2 * i + 1];
    // The longest run of zero groups (the first of equal ones), when it has two or more.
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0)
            ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    if (best_len < 2) best = -1;
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // The loop's own ++i supplies the last step: a run of 3 starting at group 2 sets i to
            // 4, and the next pass handles group 5.
            i += best_len - 1;
            continue;
        }
        // After "::" no further colon is added, so a 1, six zero groups and a 1 give "1::1".
        if (!out.empty() && !out.ends_with(':')) out += ':';
        std::snprintf(buf, sizeof buf, "%x", g[i]);
        out += buf;
    }
    return out;
}

std::optional<IpAddress> ip_from_text(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        auto v4 = dotted(text);
        if (!v4) return std::nullopt;
        return IpAddress::v4(*v4);
    }
    const auto gap = text.find("::");
    std::vector<std::uint16_t> head, tail;
    if (gap == std::string_view::npos) {
        auto all = groups(text);
        if (!all || all->size() != 8) return std::nullopt;
        head = std::move(*all);
    } else {
        // Searching from gap + 1 rather than gap + 2 also catches ":::", where the two matches
        // overlap.
        if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
        auto h = groups(text.substr(0, gap));
        auto t = groups(text.substr(gap + 2));
        // At most 7 written groups leave at least one for "::" to stand for.
        if (!h || !t || h->size() + t->size() > 7) return std::nullopt;
        head = std::move(*h);
        tail = std::move(*t);
    }
    IpAddress out;
    out.v6 = true;
    for (std::size_t i = 0; i < head.size(); ++i) {
        out.bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
        out.bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xFF);
    }
    // The tail is aligned to the end: in "fe80::1" it has one group, so start is 7 and the 1 lands
    // in byte 15. The bytes between head and tail keep their initial zeros.
    const std::size_t start = 8 - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i) {
        out.bytes[2 * (start + i)] = static_cast<std::uint8_t>(tail[i] >> 8);
        out.bytes[2 * (start + i) + 1] = static_cast<std::uint8_t>(tail[i] & 0xFF);
    }
    return out;
}

} // namespace zz::platform
