/*
 * Builds the desktop from the command line and a profile folder, then returns its run result.
 */
#include "shell/app.hpp"

#include "platform/process.hpp"
#include "shell/desktop.hpp"

namespace zz::shell {

int run() {
    // Without LOCALAPPDATA the profile goes under the public user folder.
    const auto local = platform::get_environment_variable("LOCALAPPDATA").value_or("C:\\Users\\Public");
    Desktop desktop(
        desktop_options(platform::command_line_args(), local + "\\ZizirurIzudur\\browser-profile"));
    return desktop.run([](Invocation call) { call.reply(fail("Command " + call.command + " not found")); });
}

} // namespace zz::shell
