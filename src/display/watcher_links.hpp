#pragma once
// What the game watcher reaches of display clarity and the colour studio.
#include "games/studio_links.hpp"

#include <memory>

namespace zz::display {

class DisplayClarityEngine;
class ColorProfileEngine;

// Fills the watcher's colour and clarity links with the engines' operations.
void link_display_studios(games::StudioLinks& links, const std::shared_ptr<DisplayClarityEngine>& clarity,
                          const std::shared_ptr<ColorProfileEngine>& colours);

} // namespace zz::display
