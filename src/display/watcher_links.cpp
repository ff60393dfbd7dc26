/*
 * Connects the game watcher to the two display engines by filling its links with small closures.
 * Each closure holds a shared pointer, so an engine lives at least as long as the links that call
 * it.
 */
#include "display/watcher_links.hpp"

#include "display/color_studio.hpp"
#include "display/display_clarity.hpp"

namespace zz::display {

void link_display_studios(games::StudioLinks& links, const std::shared_ptr<DisplayClarityEngine>& clarity,
                          const std::shared_ptr<ColorProfileEngine>& colours) {
    // Without an engine its links are left as they were, neither filled nor cleared.
    if (colours) {
        links.colour_auto_switch = [colours] { return colours->auto_switch_enabled(); };
        links.colour_switched_for = [colours] { return colours->auto_switched_for_game(); };
        links.apply_colour_profile_for = [colours](const std::string& game) { return colours->switch_for_game(game); };
        links.colour_restore_neutral = [colours] { colours->restore_neutral_after_game(); };
    }
    if (clarity) {
        // The result is dropped, so the watcher does not learn of a failure.
        links.apply_display_clarity = [clarity](const shell::DisplayClarityConfig& c) { (void)clarity->apply(c); };
        links.restore_original_gamma = [clarity] { (void)clarity->restore_original_gamma(); };
    }
}

} // namespace zz::display
