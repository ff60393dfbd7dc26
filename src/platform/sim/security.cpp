#include "platform/security.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

Result<bool> query_token_elevation() {
    std::uint32_t fault = 0;
    bool elevated = false;
    sim::update([&](sim::Machine& m) {
        fault = sim::take_fault(m, "OpenProcessToken");
        if (!fault) fault = sim::take_fault(m, "GetTokenInformation");
        elevated = m.elevated;
    });
    if (fault) return fail(os_error_text(fault));
    return elevated;
}

} // namespace zz::platform
