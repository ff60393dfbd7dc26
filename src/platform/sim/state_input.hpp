#pragma once
// The user's mouse settings as SystemParametersInfoW keeps them.
#include "core/json.hpp"

#include <cstdint>

namespace zz::sim {

struct MouseState {
    std::int32_t threshold1 = 6;
    std::int32_t threshold2 = 10;
    std::int32_t acceleration = 1; // Windows' "enhance pointer precision" on
    std::int32_t speed = 10;
};

struct InputState {
    MouseState mouse;
};

ZZ_JSON_LENIENT(MouseState, threshold1, threshold2, acceleration, speed)
ZZ_JSON_LENIENT(InputState, mouse)

} // namespace zz::sim
