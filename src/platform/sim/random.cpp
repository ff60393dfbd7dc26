/*
 * Fills the caller's buffer with random bytes from the host, unless the BCryptGenRandom fault
 * switch fails the call first.
 */
#include "platform/random.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <sys/random.h>

#include <cerrno>

namespace zz::platform {

Result<void> fill_random(std::span<std::byte> out) {
    std::uint32_t fault = 0;
    fault = sim::take_fault("BCryptGenRandom");
    if (fault) return fail(os_error_text(fault));
    // The host's generator: the simulated machine has no randomness of its own.
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than asked for, so each round continues at done. An empty
    // buffer succeeds without a call.
    while (done < out.size()) {
        const auto n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("getrandom failed (os error " + std::to_string(errno) + ")");
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace zz::platform
