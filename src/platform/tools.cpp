#include "platform/tools.hpp"

#include "core/text.hpp"

namespace zz::platform {

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote are doubled too.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string build_windows_command_line(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) {
    // The program name is read by different rules (no backslash escapes): quote it whole.
    std::string line = "\"" + text::path_utf8(program) + "\"";
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_windows_argument(a);
    }
    return line;
}

std::string decode_tool_output(std::string_view bytes) {
    auto utf16 = [](std::string_view b) {
        std::u16string u;
        u.reserve(b.size() / 2);
        for (std::size_t i = 0; i + 1 < b.size(); i += 2)
            u.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                              (static_cast<unsigned char>(b[i + 1]) << 8)));
        return text::utf16_to_utf8(u);
    };
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return utf16(bytes.substr(2));
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return text::sanitize_utf8(bytes.substr(3));
    // Without a mark: UTF-16LE text of Latin script has a zero in most odd bytes.
    const std::size_t pairs = std::min<std::size_t>(bytes.size() / 2, 256);
    std::size_t zero_odd = 0, zero_even = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (bytes[2 * i] == 0) ++zero_even;
        if (bytes[2 * i + 1] == 0) ++zero_odd;
    }
    if (pairs > 0 && zero_odd * 2 >= pairs && zero_even * 4 < pairs) return utf16(bytes);
    return text::sanitize_utf8(bytes);
}

} // namespace zz::platform
