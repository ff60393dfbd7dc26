/*
 * Builds the program's command table by passing one table to each module's register function in
 * turn; a module's commands become available only through its call here.
 */
#include "app/commands.hpp"
#include "app/one_click.hpp"
#include "audio/commands.hpp"
#include "audits/commands.hpp"
#include "display/commands.hpp"
#include "framegen/commands.hpp"
#include "games/commands.hpp"
#include "input/commands.hpp"
#include "optimizer/commands.hpp"
#include "shell/dispatcher.hpp"
#include "textures/commands.hpp"

namespace zz::shell {

CommandTable build_command_table() {
    CommandTable table;
    // Unqualified, this is the shell's own function; the modules' functions of the same name need
    // their namespace.
    register_commands(table);
    optimizer::register_commands(table);
    games::register_commands(table);
    audits::register_commands(table);
    textures::register_commands(table);
    display::register_commands(table);
    audio::register_commands(table);
    framegen::register_commands(table);
    input::register_commands(table);
    register_one_click_commands(table);
    return table;
}

} // namespace zz::shell
