/*
 * Checks both directions of talking to a command line tool: arguments are quoted into one Windows
 * command line, and the bytes the tool prints are turned into UTF-8 from UTF-16LE or UTF-8, with
 * or without a byte order mark.
 */
#include "platform/tools.hpp"

#include <gtest/gtest.h>

using namespace zz::platform;

TEST(ToolCommandLine, ArgumentsQuotedTheWayWindowsReadsThemBack) {
    struct Case {
        std::string arg, quoted;
    };
    // Backslashes count only before a quote. In a\\"b the two are doubled and one more escapes the
    // quote, which makes five; the one ending "C:\Program Files\" is doubled because the closing
    // quote follows it.
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"no\\space\\", "no\\space\\"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(build_windows_command_line("C:\\Windows\\System32\\schtasks.exe", {"/Query", "/TN", "A B"}),
              "\"C:\\Windows\\System32\\schtasks.exe\" /Query /TN \"A B\"");
}

TEST(ToolOutput, DecodesUtf16LeAndUtf8) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes; a plain literal would end at the first one.
    const std::string utf16_bom = "\xFF\xFE"
                                  "H\0\xE4\0"s;                    // "Hä"
    const std::string utf16_plain = "R\0E\0G\0_\0S\0Z\0\r\0\n\0"s; // reg.exe style, no mark
    EXPECT_EQ(decode_tool_output(utf16_bom, nullptr), "Hä");
    EXPECT_EQ(decode_tool_output(utf16_plain, nullptr), "REG_SZ\r\n");
    EXPECT_EQ(decode_tool_output("\xEF\xBB\xBFok", nullptr), "ok");
    EXPECT_EQ(decode_tool_output("Grüße", nullptr), "Grüße");
    EXPECT_EQ(decode_tool_output("bad\xFFtail", nullptr), "bad\xEF\xBF\xBDtail");
    EXPECT_EQ(decode_tool_output("", nullptr), "");
    EXPECT_EQ(decode_tool_output("x", nullptr), "x");
}
