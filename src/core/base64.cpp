/*
 * Turns bytes into padded Base64 text and back. Both directions go through a 24-bit number that
 * holds three bytes or four 6-bit digits, and the decoding table is built from the alphabet at
 * compile time. The decoder is strict: it refuses spaces, line breaks, a length not divisible by
 * four and padding anywhere but at the end.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace zz::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> r{};
    // -1 marks characters outside the alphabet; 0 would not do, since it is the value of 'A'.
    r.fill(-1);
    for (int i = 0; i < 64; ++i)
        r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}
constexpr auto kReverse = make_reverse();

} // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being widened as negative numbers, which would
        // spoil the bits of their neighbours. "Man" becomes 0x4D616E, then 19, 22, 5 and 46:
        // "TWFu".
        const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const auto rest = bytes.size() - i;
    if (rest > 0) {
        // "M" becomes 0x4D0000 and gives "TQ==", "Ma" gives "TWE=".
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("Base64-Text hat eine ungültige Länge");
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' passes only in the places counted as padding; elsewhere, as in "TQ=a", it
            // reaches the table and is refused as -1.
            if (c == '=' && last && k >= 4 - padding) {
                v <<= 6;
                continue;
            }
            const auto d = kReverse[static_cast<unsigned char>(c)];
            if (d < 0) return fail("Base64-Text enthält ein ungültiges Zeichen");
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        // "TQ==" has two padding signs, so one byte comes out of 0x4D0000. "TR==" gives 0x4D1000,
        // whose low 16 bits are not zero, and is refused.
        const std::size_t produce = last ? 3 - padding : 3;
        // Bits below the last full byte must be zero, or two texts would decode alike.
        if (last && padding > 0 && (v & ((1u << (8 * padding)) - 1)) != 0)
            return fail("Base64-Text hat ungültige Füllbits");
        for (std::size_t k = 0; k < produce; ++k)
            out += static_cast<char>(v >> (16 - 8 * k) & 0xFF);
    }
    return out;
}

} // namespace zz::base64
