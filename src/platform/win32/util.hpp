#pragma once
#include <windows.h>

#include "core/result.hpp"
#include "core/text.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform::win32 {

inline std::wstring wide(std::string_view utf8) {
    auto u = text::utf8_to_utf16(utf8);
    return std::wstring(u.begin(), u.end());
}

inline std::string narrow(std::wstring_view w) {
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

inline std::string path_text(const std::filesystem::path& p) {
    return text::path_utf8(p);
}

// Closes a handle at scope end.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    void reset(HANDLE h = nullptr) {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    // Gives the handle up without closing it.
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    HANDLE* out() {
        reset();
        return &h_;
    }
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_ = nullptr;
};

// An environment variable's value; nothing when it is not set. Asks again when the
// value grew between asking for its size and reading it (another thread set it).
std::optional<std::wstring> environment_value(const std::wstring& name);

// Writes all bytes; a write that reports success but moves no byte is an error,
// not a reason to try again for ever.
Result<void> write_all(HANDLE file, std::string_view bytes);

// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST naming the only handles a child inherits.
// When it cannot be built the start must fail: starting without it would hand the
// child every inheritable handle of this process.
class InheritOnly {
  public:
    explicit InheritOnly(std::vector<HANDLE> handles);
    ~InheritOnly();
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    // The system's error code of the failed step; 0 when the list is ready.
    DWORD error() const { return error_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    }

  private:
    std::vector<HANDLE> handles_; // the list points into this
    std::vector<unsigned char> buf_;
    bool initialized_ = false;
    DWORD error_ = 0;
};

// Tests set this to see a start refuse to go on when its handle list cannot be built.
inline std::atomic<bool> fail_next_handle_list{false};

// CreateProcessW of program by its absolute path with the arguments quoted one by
// one, inheriting no handle but the given ones; the caller owns both handles of
// the result.
Result<PROCESS_INFORMATION> create_process(const std::filesystem::path& program,
                                           const std::vector<std::string>& args, DWORD flags,
                                           std::vector<HANDLE> inherited = {});

} // namespace zz::platform::win32
