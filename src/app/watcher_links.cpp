/*
 * Connects the game watcher to the display and sound engines by filling the callbacks in
 * StudioLinks. Each callback captures a shared_ptr by value, so an engine stays alive as long as a
 * link to it exists. The watcher side therefore needs only the links, not the engine types.
 */
#include "app/watcher_links.hpp"

#include "audio/sound_studio.hpp"
#include "display/color_studio.hpp"
#include "display/crosshair_engine.hpp"
#include "display/display_clarity.hpp"

namespace zz::shell {

void link_display_studios(games::StudioLinks& links, const std::shared_ptr<display::DisplayClarityEngine>& clarity,
                          const std::shared_ptr<display::ColorProfileEngine>& colours) {
    // A null engine leaves its links as they were, so colour and clarity can be present
    // independently of each other.
    if (colours) {
        links.colour_auto_switch = [colours] { return colours->auto_switch_enabled(); };
        links.colour_switched_for = [colours] { return colours->auto_switched_for_game(); };
        links.apply_colour_profile_for = [colours](const std::string& game) { return colours->switch_for_game(game); };
        links.colour_restore_neutral = [colours] { colours->restore_neutral_after_game(); };
    }
    if (clarity) {
        links.apply_display_clarity = [clarity](const shell::DisplayClarityConfig& c) {
            // Success means at least one monitor took the setting; an empty list gives false.
            return !clarity->apply(c).applied_monitors.empty();
        };
        links.restore_original_gamma = [clarity] { (void)clarity->restore_original_gamma(); };
    }
}

// The game watcher shows the crosshair studio's profile for the running game and
// hides it after the game.
void link_crosshair_studio(games::StudioLinks& links, const std::shared_ptr<display::CrosshairOverlayEngine>& xhair) {
    // xhair must not be null: unlike the display engines it is not checked, and the callbacks
    // dereference it only when called.
    links.crosshair_auto_show = [xhair] { return xhair->auto_show_in_game(); };
    links.crosshair_shown_for = [xhair] { return xhair->shown_for_game(); };
    links.show_crosshair_for = [xhair](const std::string& game) { xhair->show_for_game(game); };
    links.hide_auto_crosshair = [xhair] { xhair->hide_after_game(); };
}

void link_sound_studio(games::StudioLinks& links, const std::shared_ptr<audio::SoundStudioEngine>& sound) {
    links.switch_eq_profile = [sound](const std::optional<std::string>& game) {
        sound->auto_switch_eq_profile_for_game(game);
    };
}

} // namespace zz::shell
