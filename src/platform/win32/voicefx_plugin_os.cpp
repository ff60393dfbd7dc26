// The voice plug-in's services on Windows. The plug-in DLL links no C runtime: this
// file also supplies the entry point and the memory routines the compiler may call.
#include "platform/voicefx_plugin_os.hpp"

#include <windows.h>

extern "C" {

// Writing through a volatile pointer keeps the compiler from recognising the loop as a memset and
// replacing it with a call to this very function. The two copy routines below do the same.
void* memset(void* dst, int c, size_t n) {
    auto* d = static_cast<volatile unsigned char*>(dst);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<unsigned char>(c);
    return dst;
}

void* memcpy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<volatile unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    auto* d = static_cast<volatile unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    // The ranges may overlap. With dst one byte above src, a forward copy would overwrite src[1]
    // before reading it, so that case runs from the end.
    if (d < s)
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
    else
        for (size_t i = n; i > 0; --i)
            d[i - 1] = s[i - 1];
    return dst;
}

// Returning FALSE on process attach would make the loading of the DLL fail. As this replaces the C
// runtime's entry point, no constructors of globals are run.
BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }

} // extern "C"

// The instance is freed through the host's effClose only; a delete of it never runs.
void operator delete(void*, size_t) noexcept {}
void operator delete(void*) noexcept {}

namespace zz::platform::plugin_os {

// Null when the heap has no room. Blocks from here go back through heap_free.
void* heap_alloc_zeroed(uint64_t bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(bytes));
}

void heap_free(void* p) { HeapFree(GetProcessHeap(), 0, p); }

uint64_t tick_count_ms() { return GetTickCount64(); }

// The caller frees the result with heap_free. Null means not set or failed, and length is then
// left untouched.
char16_t* read_environment(const char16_t* name, uint32_t& length) {
    const auto* wname = reinterpret_cast<const wchar_t*>(name);
    SetLastError(0);
    // Counts the end mark: for "abc" need is 4, 8 bytes are allocated, and the second call answers
    // 3.
    const DWORD need = GetEnvironmentVariableW(wname, nullptr, 0);
    if (need == 0) {
        // An empty variable also answers 0, but leaves the last error alone.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
        auto* empty = static_cast<char16_t*>(heap_alloc_zeroed(sizeof(char16_t)));
        length = 0;
        return empty;
    }
    auto* out = static_cast<char16_t*>(heap_alloc_zeroed(uint64_t{need} * sizeof(char16_t)));
    if (!out) return nullptr;
    const DWORD got = GetEnvironmentVariableW(wname, reinterpret_cast<wchar_t*>(out), need);
    // Another thread may change the variable between the two calls. A shorter value still fits;
    // one that grew, vanished or became empty gives up here instead of trying again.
    if (got == 0 || got >= need) {
        heap_free(out);
        return nullptr;
    }
    length = got;
    return out;
}

// Tries for write access first and falls back to reading only, which out.writable records. out is
// filled on success only.
bool open_shared_view(const char16_t* name, SharedView& out) {
    const auto* wname = reinterpret_cast<const wchar_t*>(name);
    bool writable = true;
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, wname);
    // A length of 0 maps the section from the offset to its end.
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) {
        if (mapping) CloseHandle(mapping);
        writable = false;
        mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wname);
        view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (!view) {
            if (mapping) CloseHandle(mapping);
            return false;
        }
    }
    // The section's size is not known here, so it is taken from the mapped region. That is rounded
    // up to whole pages: with 4 KiB pages a 5000-byte section reports 8192.
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) != sizeof info) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return false;
    }
    out.mapping = mapping;
    out.address = view;
    out.size = info.RegionSize;
    out.writable = writable;
    return true;
}

void close_shared_view(SharedView& view) {
    if (view.address) UnmapViewOfFile(view.address);
    if (view.mapping) CloseHandle(view.mapping);
    // Clearing the fields makes a second close do nothing.
    view = SharedView{};
}

} // namespace zz::platform::plugin_os
