#include "platform/security.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

Result<bool> query_token_elevation() {
    std::uint32_t fault = sim::take_fault("OpenProcessToken");
    if (!fault) fault = sim::take_fault("GetTokenInformation");
    if (fault) return fail(os_error_text(fault));
    bool elevated = false;
    sim::inspect([&](const sim::Machine& m) { elevated = m.elevated; });
    return elevated;
}

} // namespace zz::platform
