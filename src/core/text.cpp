/*
 * Converts between UTF-8, UTF-16 and native paths, and offers trimming, case folding and splitting
 * on top. Most of the UTF-8 work runs through next_utf8, which turns bad bytes into U+FFFD and
 * always moves forward, so the loops end on any input; append_utf8 is its counterpart for output.
 * The ASCII helpers work on single bytes and do not decode. Functions that return views point into
 * the caller's text.
 */
#include "core/text.hpp"

#include <cstdint>
#include <type_traits>

namespace zz::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Splits the code point into six-bit groups behind a lead byte that tells the length: U+20AC
// becomes E2 82 AC. Surrogates and values above 0x10FFFF are not checked here, so callers must
// have replaced them already.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one code point at in[i], advancing i; ill-formed input gives U+FFFD and
// consumes the longest ill-formed prefix (at least one byte).
char32_t next_utf8(std::string_view in, std::size_t& i) {
    // The index must be inside the text; the loops that call this test it first.
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte fixes the length and the smallest value that needs it. C0 and C1 are left out
    // because they could only start overlong forms, and F5 upwards would lie beyond U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t j = i + 1;
    for (int k = 1; k < len; ++k, ++j) {
        // A text that ends early or a byte that is no continuation stops the sequence. That byte
        // is not consumed: E2 82 41 gives one U+FFFD and then \"A\".
        if (j >= in.size() || (static_cast<unsigned char>(in[j]) & 0xC0) != 0x80) {
            i = j;
            return kReplacement;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
    }
    i = j;
    // Catches what the lead byte alone does not: overlong forms such as E0 80 80, encoded
    // surrogates and values past the Unicode range. The whole sequence is already consumed and
    // gives a single U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

} // namespace

bool is_well_formed_utf16(std::u16string_view in) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one right behind it; the pair is then skipped as a
            // whole, so a low surrogate met by the loop itself is unpaired.
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view in) {
    std::size_t begin = 0;
    while (begin < in.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(next_utf8(in, next))) break;
        begin = next;
    }
    // UTF-8 is decoded forwards here, so the end is found by scanning on and remembering where the
    // last non-space character stopped. For \" a b \" begin is 1 and end is 4, which keeps the
    // inner space; text made up of spaces gives an empty view.
    std::size_t end = begin;
    for (std::size_t i = begin; i < in.size();) {
        const bool space = is_unicode_space(next_utf8(in, i));
        if (!space) end = i;
    }
    return in.substr(begin, end - begin);
}

std::vector<std::string> utf16le_texts(std::string_view bytes) {
    std::vector<std::string> out;
    std::u16string current;
    // Takes two bytes at a time, low byte first; an odd byte at the end is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
        // Each zero unit closes a text, even an empty one, so two zeros in a row add an empty
        // string. The bytes 41 00 00 00 42 00 give \"A\" and \"B\", the last one without needing a
        // terminator.
        if (u == u'\0') {
            out.push_back(utf16_to_utf8(current));
            current.clear();
        } else {
            current.push_back(u);
        }
    }
    if (!current.empty()) out.push_back(utf16_to_utf8(current));
    return out;
}

std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                // Each half carries ten bits above the 0x10000 offset: D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        char32_t cp = next_utf8(in, i);
        // Code points past the 16-bit range become a surrogate pair: 0x1F600 less 0x10000 is
        // 0xF600, which splits into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {
// Maps one code point to one code point for Latin, basic Greek, Cyrillic and full-width capitals.
// Anything outside these ranges comes back unchanged, accented Greek capitals such as U+0386
// included.
char32_t lower_code_point(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // 0xD7 is the multiplication sign in the middle of the capitals and has no lower case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    if (c >= 0x100 && c <= 0x17F) {
        // This and the next case have their lower-case forms outside the block, so they must leave
        // before the parity rules, which would turn them into 0x131 and 0x179.
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        // Capitals and small letters alternate in this block. In these two stretches the capitals
        // are odd, so 0x139 becomes 0x13A; elsewhere they are even, so 0x100 becomes 0x101.
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_upper) return (c % 2 == 1) ? c + 1 : c;
        // Small letters without a capital beside them. 0x138 is even, so the rule below would
        // wrongly move it to 0x139.
        if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
    return c;
}

} // namespace

// The result can differ in length from the input: U+0130 shrinks from two bytes to one, and a bad
// byte grows to the three of U+FFFD. Offsets into one do not fit the other.
std::string unicode_lower(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();)
        append_utf8(out, lower_code_point(next_utf8(in, i)));
    return out;
}

std::string sanitize_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();)
        append_utf8(out, next_utf8(in, i));
    return out;
}

bool is_valid_utf8(std::string_view in) {
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t start = i;
        // A replacement character in the input itself is well-formed.
        if (next_utf8(in, i) == kReplacement && in.substr(start, i - start) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

namespace {
// Templates, so that only the branch of the platform's own path type is compiled:
// UTF-16 on Windows, bytes elsewhere.
template <class Native> std::string native_to_utf8(const Native& native) {
    if constexpr (std::is_same_v<typename Native::value_type, wchar_t>)
        return utf16_to_utf8(std::u16string(native.begin(), native.end()));
    else
        return sanitize_utf8(native);
}

template <class Native> Native native_from_utf8(std::string_view utf8) {
    if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
        // Ill-formed input becomes U+FFFD on this branch, while the byte branch keeps it as it is.
        const auto u16 = utf8_to_utf16(utf8);
        return Native(u16.begin(), u16.end());
    } else {
        return Native(utf8);
    }
}
} // namespace

// Not reversible for every path: a name with invalid bytes or unpaired surrogates shows U+FFFD,
// and path_from_utf8 then names a different file.
std::string path_utf8(const std::filesystem::path& path) {
    return native_to_utf8(path.native());
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(native_from_utf8<std::filesystem::path::string_type>(utf8));
}

std::string ascii_lower(std::string_view in) {
    std::string out(in);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through untouched.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view in) {
    std::string out(in);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // The size test comes first and spares both copies when the lengths differ.
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool starts_with_icase_ascii(std::string_view text, std::string_view prefix) {
    // The size test keeps a shorter text from matching; an empty prefix matches any text.
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto cut = s.find(sep);
        // Without a separator cut is npos and this takes the whole rest. Empty pieces are kept:
        // \"a,,b,\" split at a comma gives \"a\", \"\", \"b\" and \"\", and an empty text gives
        // one empty piece.
        out.push_back(s.substr(0, cut));
        if (cut == std::string_view::npos) return out;
        s.remove_prefix(cut + 1);
    }
}

} // namespace zz::text
