#pragma once
// Starting a program that outlives this one (an installer that replaces it).
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::platform {

// Starts program (absolute path, never searched) with args, inheriting nothing,
// and returns its process id without waiting for it.
Result<std::uint32_t> start_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args);

// A file held open so that no one can change, replace or delete it while it is
// held; its bytes were read through that same handle.
class HeldFile {
  public:
    HeldFile() = default;
    HeldFile(std::uintptr_t handle, std::string bytes) : handle_(handle), bytes_(std::move(bytes)) {}
    ~HeldFile();
    HeldFile(HeldFile&& o) noexcept : handle_(o.handle_), bytes_(std::move(o.bytes_)) { o.handle_ = 0; }
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    const std::string& bytes() const { return bytes_; }
    std::uintptr_t native() const { return handle_; }

  private:
    std::uintptr_t handle_ = 0;
    std::string bytes_;
};

// Opens the file for reading, shared with readers only, and reads it whole.
Result<HeldFile> hold_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Starts program like start_detached and hands it a handle of the held file, so
// that the file stays held while the program runs, after this process has ended
// too: an installer that opens its package late (msiexec) reads what was verified.
Result<std::uint32_t> start_detached_holding(const std::filesystem::path& program,
                                             const std::vector<std::string>& args, const HeldFile& held);

} // namespace zz::platform
