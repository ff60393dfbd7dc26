// The voice plug-in's services on Linux: the named mapping is a POSIX shared-memory
// object (see shm_names.hpp), the tick count the monotonic clock.
#include "platform/voicefx_plugin_os.hpp"

#include "platform/sim/shm_names.hpp"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zz::platform::plugin_os {

// Returns null when memory runs out; the block goes back through heap_free.
void* heap_alloc_zeroed(uint64_t bytes) {
    void* p = ::operator new(bytes, std::nothrow);
    if (p) std::memset(p, 0, bytes);
    return p;
}

void heap_free(void* p) { ::operator delete(p); }

uint64_t tick_count_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The nanoseconds are cut, not rounded: 5 s and 7,900,000 ns give 5007.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The caller frees the result with heap_free. Null means the variable is unset or memory ran out,
// and length is then left untouched.
char16_t* read_environment(const char16_t* name, uint32_t& length) {
    char narrow[256];
    int i = 0;
    for (; name[i] && i < 255; ++i)
        narrow[i] = static_cast<char>(name[i]);
    narrow[i] = '\0';
    const char* value = std::getenv(narrow);
    if (!value) return nullptr;
    // UTF-8 to UTF-16; a malformed sequence becomes a lone surrogate so that the
    // caller's validity check refuses it, as Windows would hand over invalid units.
    const auto n = static_cast<uint32_t>(std::strlen(value));
    // A four-byte sequence yields at most two units and a malformed byte one, so the text and its
    // terminator fit with room to spare.
    auto* out = static_cast<char16_t*>(heap_alloc_zeroed((uint64_t{n} * 2 + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    uint32_t o = 0;
    for (uint32_t k = 0; k < n;) {
        const auto c = static_cast<unsigned char>(value[k]);
        uint32_t cp = 0, extra = 0;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, extra = 2;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, extra = 3;
        else cp = 0xDC00, extra = 0;
        bool ok = true;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        for (uint32_t e = 1; ok && e <= extra; ++e) {
            if (k + e >= n || (static_cast<unsigned char>(value[k + e]) & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (static_cast<unsigned char>(value[k + e]) & 0x3F);
        }
        if (!ok) {
            out[o++] = 0xDC00;
            // Skips only the lead byte, so the bytes after it are read afresh: E2 82 at the end of
            // the value gives two lone surrogates.
            k += 1;
            continue;
        }
        k += extra + 1;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D and
            // 0xDE00.
            cp -= 0x10000;
            out[o++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[o++] = static_cast<char16_t>(cp);
        }
    }
    out[o] = 0;
    length = o;
    return out;
}

bool open_shared_view(const char16_t* name, SharedView& out) {
    char object[32];
    sim::shm_object_name(name, object);
    bool writable = true;
    int fd = shm_open(object, O_RDWR, 0);
    if (fd < 0) {
        // An object this process may not write can still be mapped for reading.
        writable = false;
        fd = shm_open(object, O_RDONLY, 0);
    }
    if (fd < 0) return false;
    struct stat st{};
    // An object that has no size yet is refused here, since mmap rejects a length of zero.
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                   MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (p == MAP_FAILED) return false;
    out.mapping = nullptr;
    out.address = p;
    out.size = static_cast<uint64_t>(st.st_size);
    out.writable = writable;
    return true;
}

void close_shared_view(SharedView& view) {
    if (view.address) munmap(view.address, static_cast<size_t>(view.size));
    view = SharedView{};
}

} // namespace zz::platform::plugin_os
