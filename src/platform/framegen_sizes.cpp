/*
 * Derives a bounded frame size and three progressively smaller level sizes from a width and
 * height, each level with its own minimum.
 */
#include "platform/framegen.hpp"

#include <algorithm>

namespace zz::platform {

FgSetSizes fg_set_sizes(std::uint32_t w, std::uint32_t h) {
    FgSetSizes s;
    s.width = std::max<std::uint32_t>(w, 64);
    s.height = std::max<std::uint32_t>(h, 64);
    // For w = 100 the quarter is 25, so the minimum of 32 applies.
    s.levels[0] = {std::max<std::uint32_t>(s.width / 4, 32), std::max<std::uint32_t>(s.height / 4, 32)};
    s.levels[1] = {std::max<std::uint32_t>(s.width / 8, 16), std::max<std::uint32_t>(s.height / 8, 16)};
    s.levels[2] = {std::max<std::uint32_t>(s.width / 16, 8), std::max<std::uint32_t>(s.height / 16, 8)};
    return s;
}

} // namespace zz::platform
