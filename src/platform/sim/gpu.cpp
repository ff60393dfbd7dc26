/*
 * Answers the DXGI adapter query from the simulated machine's hardware state, copying its adapters
 * in stored order, or returns the fault set for CreateDXGIFactory2 as an error text.
 */
#include "platform/gpu.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cstring>

namespace zz::platform {

Result<std::vector<DxgiAdapterDesc>> enumerate_dxgi_adapters() {
    std::vector<DxgiAdapterDesc> out;
    const auto fault = sim::inspect_unless_fault("CreateDXGIFactory2", [&](const sim::Machine& m) {
        for (const auto& a : m.hardware.adapters) {
            // An adapter flagged this way is left out without an error, so the result can be an
            // empty list that still counts as success.
            if (a.lacks_adapter3) continue;
            DxgiAdapterDesc d;
            // Cuts the text at the first NUL; without one, find returns npos and substr keeps the
            // whole string.
            d.description = a.description.substr(0, a.description.find('\0'));
            d.vendor_id = a.vendor_id;
            d.device_id = a.device_id;
            d.luid_high = a.luid_high;
            d.luid_low = a.luid_low;
            d.dedicated_video_memory = a.dedicated_video;
            d.dedicated_system_memory = a.dedicated_system;
            d.shared_system_memory = a.shared_system;
            d.flags = a.flags;
            d.local_budget = a.local_budget;
            d.local_usage = a.local_usage;
            d.non_local_budget = a.non_local_budget;
            d.non_local_usage = a.non_local_usage;
            out.push_back(std::move(d));
        }
    });
    if (fault) return fail(os_error_text(fault));
    return out;
}

} // namespace zz::platform
