/*
 * Creates or opens a named section of shared memory under a security descriptor given as SDDL
 * text, maps it and records who owns it. The resulting block carries both the mapping handle and
 * the view, and close_shared_memory releases the two together. Failures come back as text that
 * names the failing step and ends with the system's error code.
 */
#include "platform/shared_memory.hpp"

#include "platform/win32/util.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace zz::platform {
namespace {

std::string system_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string out = n ? win32::narrow(std::wstring_view(buf, n)) : std::string();
    if (buf) LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out + " (" + std::to_string(code) + ")";
}

// The owner pointer refers into the descriptor, so the SID is turned into text before the
// descriptor is freed. Any failure gives an empty string.
std::string owner_of(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS)
        return {};
    std::string out;
    wchar_t* text = nullptr;
    if (owner && ConvertSidToStringSidW(owner, &text)) {
        out = win32::narrow(text);
        LocalFree(text);
    }
    LocalFree(sd);
    return out;
}

} // namespace

Result<SharedMemoryBlock> create_shared_memory(std::string_view name, std::uint64_t size, std::string_view sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::wide(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return std::unexpected("Sicherheitsbeschreibung ungültig: " + system_text(GetLastError()));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size), win32::wide(name).c_str());
    // Read before LocalFree can change it, and needed on success too, where it tells a new section
    // from an existing one.
    const DWORD create_error = GetLastError();
    LocalFree(sd);
    if (!mapping) return std::unexpected("CreateFileMappingW: " + system_text(create_error));
    SharedMemoryBlock block;
    block.mapping = reinterpret_cast<std::uintptr_t>(mapping);
    block.already_existed = create_error == ERROR_ALREADY_EXISTS;
    // A length of zero maps the whole section, which matters when an existing one has another size
    // than requested.
    block.view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!block.view) {
        const DWORD e = GetLastError();
        CloseHandle(mapping);
        return std::unexpected("MapViewOfFile: " + system_text(e));
    }
    MEMORY_BASIC_INFORMATION info{};
    // The region is counted in whole pages: with 4096-byte pages, a 100-byte section reports 4096.
    if (VirtualQuery(block.view, &info, sizeof info) == sizeof info) block.view_size = info.RegionSize;
    block.owner_sid = owner_of(mapping);
    return block;
}

void close_shared_memory(SharedMemoryBlock& block) {
    if (block.view) UnmapViewOfFile(block.view);
    if (block.mapping) CloseHandle(reinterpret_cast<HANDLE>(block.mapping));
    // Clearing the fields makes a second close do nothing.
    block = SharedMemoryBlock{};
}

std::uint64_t tick_count_ms() { return GetTickCount64(); }

} // namespace zz::platform
