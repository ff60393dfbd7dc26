/*
 * Fills a caller's buffer with random bytes from the system's preferred generator, or returns an
 * error text.
 */
#include "platform/random.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <bcrypt.h>

#include <limits>

namespace zz::platform {

Result<void> fill_random(std::span<std::byte> out) {
    // BCryptGenRandom takes a 32-bit length, so a larger size would be cut by the cast below.
    if (out.size() > std::numeric_limits<ULONG>::max()) return fail("too many random bytes requested");
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                            static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
        return fail("BCryptGenRandom failed (NTSTATUS " + std::to_string(static_cast<unsigned long>(status)) +
                    ")");
    return {};
}

} // namespace zz::platform
