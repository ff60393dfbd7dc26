#pragma once
// What a benchmark recording reads of the running machine: the live snapshot, the
// timer, the GPU boost and the frame generation, with the present trace started.
#include "audits/benchmark.hpp"

#include <memory>

namespace zz::optimizer {
class LiveMonitorHandle;
class OptimizerEngine;
class GpuHardwareBoostEngine;
} // namespace zz::optimizer
namespace zz::framegen {
class GpuFrameGenEngine;
}

namespace zz::audits {

BenchmarkSources live_benchmark_sources(const std::shared_ptr<optimizer::LiveMonitorHandle>& monitor,
                                        const std::shared_ptr<optimizer::OptimizerEngine>& opt,
                                        const std::shared_ptr<optimizer::GpuHardwareBoostEngine>& gpu,
                                        const std::shared_ptr<framegen::GpuFrameGenEngine>& framegen);

} // namespace zz::audits
