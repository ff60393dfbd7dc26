#pragma once
// The POSIX object that stands for a named Windows file mapping on the simulated
// machine. The program's backend and the Linux build of the voice plug-in both use
// it, so they meet on the same object; the plug-in has no C++ library, hence the
// plain C types.
#include <stdint.h>

namespace zz::sim {

// "/zz-shm-" and the FNV-1a hash of the name's UTF-16 units in hexadecimal.
inline void shm_object_name(const char16_t* name, char (&out)[32]) {
    uint64_t h = 1469598103934665603ull;
    for (const char16_t* p = name; *p; ++p) {
        h ^= static_cast<uint16_t>(*p);
        h *= 1099511628211ull;
    }
    const char prefix[] = "/zz-shm-";
    int i = 0;
    for (; prefix[i]; ++i)
        out[i] = prefix[i];
    for (int k = 15; k >= 0; --k)
        out[i++] = "0123456789abcdef"[(h >> (4 * k)) & 0xF];
    out[i] = '\0';
}

} // namespace zz::sim
