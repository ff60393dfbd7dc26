#pragma once
// A system handle the program owns: closed when it goes. Each kind (a Tag) has
// its own close, in each backend.
#include <cstdint>

namespace zz::platform {

template <class Tag> class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(std::uintptr_t native) : native_(native) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& o) noexcept : native_(o.native_) { o.native_ = 0; }
    OwnedHandle& operator=(OwnedHandle&& o) noexcept {
        if (this != &o) {
            reset();
            native_ = o.native_;
            o.native_ = 0;
        }
        return *this;
    }
    // Closes the handle (defined per kind in each backend).
    void reset();
    std::uintptr_t native() const { return native_; }
    explicit operator bool() const { return native_ != 0; }

  private:
    std::uintptr_t native_ = 0;
};

} // namespace zz::platform
