#pragma once
// Named shared memory backed by the page file, and the tick count both sides of such
// a block use for their heartbeats.
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zz::platform {

struct SharedMemoryBlock {
    std::uintptr_t mapping = 0;
    void* view = nullptr;
    std::uint64_t view_size = 0; // of the mapped region (VirtualQuery), whole pages
    bool already_existed = false; // CreateFileMappingW answered ERROR_ALREADY_EXISTS
    std::string owner_sid;        // the object's owner (GetSecurityInfo); empty when unknown
};

// CreateFileMappingW on the page file with PAGE_READWRITE, the given size and the
// security descriptor converted from the SDDL text (revision 1, not inheritable),
// then MapViewOfFile with FILE_MAP_ALL_ACCESS over the whole object. An existing
// object of that name is opened instead and mapped at its own size. The error is the
// failed step with the system's text.
Result<SharedMemoryBlock> create_shared_memory(std::string_view name, std::uint64_t size, std::string_view sddl);
// UnmapViewOfFile and CloseHandle.
void close_shared_memory(SharedMemoryBlock& block);

// GetTickCount64.
std::uint64_t tick_count_ms();

} // namespace zz::platform
