#include "optimizer/nt_ops.hpp"

#include "platform/timer.hpp"

namespace zz::optimizer {

TimerResolution query_timer_resolution() {
    const auto raw = platform::nt_query_timer_resolution(156250, 5000, 156250);
    if (raw.status != 0) return {};
    return {raw.maximum / 10000.0, raw.minimum / 10000.0, raw.current / 10000.0};
}

} // namespace zz::optimizer
