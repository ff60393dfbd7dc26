#pragma once
// Native system calls of the optimiser.
namespace zz::optimizer {

// Milliseconds.
struct TimerResolution {
    double maximum = 15.625; // coarsest
    double minimum = 0.5;    // finest
    double current = 15.625;
};

// The Windows timer resolution; the fall-back (15.625, 0.5, 15.625) when the query fails.
TimerResolution query_timer_resolution();

} // namespace zz::optimizer
