#pragma once
#include <windows.h>

#include "core/result.hpp"
#include "core/text.hpp"

#include <filesystem>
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
    return narrow(p.native());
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

// CreateProcessW of program by its absolute path with the arguments quoted one by
// one, inheriting no handle; the caller owns both handles of the result.
Result<PROCESS_INFORMATION> create_process(const std::filesystem::path& program,
                                           const std::vector<std::string>& args, DWORD flags);

} // namespace zz::platform::win32
