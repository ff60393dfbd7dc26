#pragma once
#include "core/result.hpp"

namespace zz::platform {

// The TokenElevation value of the own process token.
Result<bool> query_token_elevation();

} // namespace zz::platform
