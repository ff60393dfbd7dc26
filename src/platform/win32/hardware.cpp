/*
 * Hands processor topology and memory figures from Windows to the caller as raw values, with an
 * empty vector or nullopt when the system call fails.
 */
#include "platform/hardware.hpp"

#include "platform/win32/util.hpp"

namespace zz::platform {

std::vector<std::uint8_t> logical_processor_information(std::uint32_t relation) {
    const auto rel = static_cast<LOGICAL_PROCESSOR_RELATIONSHIP>(relation);
    DWORD size = 0;
    // The sizing call has to fail with ERROR_INSUFFICIENT_BUFFER; only then is size the byte count
    // to allocate.
    if (GetLogicalProcessorInformationEx(rel, nullptr, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return {};
    std::vector<std::uint8_t> buffer(size);
    if (!GetLogicalProcessorInformationEx(
            rel, reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data()), &size))
        return {};
    buffer.resize(size);
    return buffer;
}

std::optional<MemoryStatusRaw> global_memory_status() {
    MEMORYSTATUSEX status{};
    // Windows rejects the call unless the structure states its own size.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return MemoryStatusRaw{status.dwMemoryLoad, status.ullTotalPhys, status.ullAvailPhys,
                           status.ullTotalPageFile, status.ullAvailPageFile};
}

} // namespace zz::platform
