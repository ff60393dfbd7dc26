#pragma once
// A fresh folder of this test process under the temporary folder.
#include <windows.h>

#include "platform/files.hpp"

#include <filesystem>
#include <string>

namespace zz::testing {

inline std::filesystem::path scratch_dir(const std::string& name) {
    auto dir = platform::temp_directory() / ("zz-" + name + "-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace zz::testing
