/*
 * Closes the owned handle on destruction and before move assignment takes over another, with 0
 * meaning none.
 */
#include "platform/icmp.hpp"

namespace zz::platform {

IcmpHandle::~IcmpHandle() {
    if (value_) icmp_close(value_);
}

IcmpHandle& IcmpHandle::operator=(IcmpHandle&& o) noexcept {
    if (this != &o) {
        if (value_) icmp_close(value_);
        value_ = o.value_;
        o.value_ = 0;
    }
    return *this;
}

} // namespace zz::platform
