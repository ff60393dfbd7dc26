#pragma once
#include "core/result.hpp"

#include <cstdint>
#include <string_view>

namespace zz::platform {

struct NamedMutex {
    std::uintptr_t handle = 0;
    bool already_existed = false; // ERROR_ALREADY_EXISTS after the create
};

// CreateMutexW with no security attributes, not initially owned. An error means
// no handle could be had.
Result<NamedMutex> create_named_mutex(std::string_view name);
void close_handle(std::uintptr_t handle);

} // namespace zz::platform
