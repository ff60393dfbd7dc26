#pragma once
// The system services of the voice plug-in, which runs inside the Windows audio
// engine without a C runtime: the process heap, the tick count, the environment and
// the named shared memory. Kept apart from the program's own platform layer, which
// needs the C++ library; nothing here allocates except heap_alloc_zeroed.
#include <stdint.h>

namespace zz::platform::plugin_os {

void* heap_alloc_zeroed(uint64_t bytes);
void heap_free(void* p);

// GetTickCount64.
uint64_t tick_count_ms();

// The variable's value, NUL-terminated, in a buffer from heap_alloc_zeroed; null when
// the variable is not set (or the buffer cannot be had). length excludes the NUL.
char16_t* read_environment(const char16_t* name, uint32_t& length);

struct SharedView {
    void* mapping = nullptr;
    void* address = nullptr;
    uint64_t size = 0; // of the mapped region (VirtualQuery), whole pages
    bool writable = false;
};
// OpenFileMappingW and MapViewOfFile with read and write access, else read only.
bool open_shared_view(const char16_t* name, SharedView& out);
void close_shared_view(SharedView& view);

} // namespace zz::platform::plugin_os
