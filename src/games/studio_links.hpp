#pragma once
// What the game watcher uses of the colour studio, the crosshair studio, display
// clarity and the sound studio. Those studios plug their operations in here; a link
// left empty does nothing and reports nothing switched, so without the studios the
// watcher boosts and rolls back the turbo only.
#include "shell/types.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zz::games {

struct StudioLinks {
    // Colour studio: its automatic switch, the game it switched a profile on for,
    // switching on the first profile stored for the game (true when one was applied;
    // the studio remembers the game), and going back to neutral colours.
    std::function<bool()> colour_auto_switch;
    std::function<std::optional<std::string>()> colour_switched_for;
    std::function<bool(const std::string& game)> apply_colour_profile_for;
    std::function<void()> colour_restore_neutral;
    // Crosshair studio: its automatic show, the game it shows a crosshair for,
    // showing the game's crosshair (or the one for every game), and hiding it.
    std::function<bool()> crosshair_auto_show;
    std::function<std::optional<std::string>()> crosshair_shown_for;
    std::function<void(const std::string& game)> show_crosshair_for;
    std::function<void()> hide_auto_crosshair;
    // Sound studio: the equaliser profile of the game, or none after the game.
    std::function<void(const std::optional<std::string>& game)> switch_eq_profile;
    // Display clarity (whether it reached a monitor) and the original gamma ramps.
    std::function<bool(const shell::DisplayClarityConfig&)> apply_display_clarity;
    std::function<void()> restore_original_gamma;

    bool colour_auto() const { return colour_auto_switch && colour_auto_switch(); }
    bool crosshair_auto() const { return crosshair_auto_show && crosshair_auto_show(); }
    std::optional<std::string> colour_game() const {
        return colour_switched_for ? colour_switched_for() : std::nullopt;
    }
    std::optional<std::string> crosshair_game() const {
        return crosshair_shown_for ? crosshair_shown_for() : std::nullopt;
    }
};

} // namespace zz::games
