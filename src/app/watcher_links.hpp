#pragma once
// What the game watcher reaches of display clarity, the colour studio and the
// crosshair studio.
#include "games/studio_links.hpp"

#include <memory>

namespace zz::display {
class DisplayClarityEngine;
class ColorProfileEngine;
class CrosshairOverlayEngine;
} // namespace zz::display

namespace zz::audio {
class SoundStudioEngine;
} // namespace zz::audio

namespace zz::shell {

// Fills the watcher's colour and clarity links with the engines' operations.
void link_display_studios(games::StudioLinks& links, const std::shared_ptr<display::DisplayClarityEngine>& clarity,
                          const std::shared_ptr<display::ColorProfileEngine>& colours);

// Fills the watcher's crosshair links: the studio's profile for the running game,
// shown and hidden with it.
void link_crosshair_studio(games::StudioLinks& links, const std::shared_ptr<display::CrosshairOverlayEngine>& xhair);

// Fills the watcher's equaliser link: the sound studio's profile for the running game.
void link_sound_studio(games::StudioLinks& links, const std::shared_ptr<audio::SoundStudioEngine>& sound);

} // namespace zz::shell
