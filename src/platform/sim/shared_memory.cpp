// Named shared memory on the simulated machine: a POSIX shared-memory object, so
// that a second process (the Linux build of the voice plug-in, a test's reader) meets
// the same bytes. Objects in the global namespace need an elevated process, as on
// Windows. The creator removes the object's name when it closes the block; the
// memory lives on while someone maps it.
#include "platform/shared_memory.hpp"

#include "core/text.hpp"
#include "platform/security.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/shm_names.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zz::platform {
namespace {

std::mutex g_created_mutex;
std::map<std::string, void*> g_created; // objects this process created, by name, with the view

std::string object_of(std::string_view name) {
    auto units = text::utf8_to_utf16(name);
    char object[32];
    sim::shm_object_name(units.c_str(), object);
    return object;
}

} // namespace

Result<SharedMemoryBlock> create_shared_memory(std::string_view name, std::uint64_t size, std::string_view sddl) {
    if (sddl.empty() || (sddl.front() != 'D' && sddl.front() != 'O'))
        return std::unexpected(std::string("Sicherheitsbeschreibung ungültig: The parameter is incorrect. (87)"));
    bool elevated = false;
    sim::inspect([&](const sim::Machine& m) { elevated = m.elevated; });
    if (auto fault = sim::take_fault("CreateFileMappingW"))
        return std::unexpected("CreateFileMappingW: Access is denied. (" + std::to_string(fault) + ")");
    if (text::starts_with_icase_ascii(name, "Global\\") && !elevated)
        return std::unexpected(std::string("CreateFileMappingW: Access is denied. (5)"));
    const auto object = object_of(name);
    SharedMemoryBlock block;
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            const int e = errno;
            close(fd);
            shm_unlink(object.c_str());
            return std::unexpected("CreateFileMappingW: " + std::string(std::strerror(e)));
        }
    } else if (errno == EEXIST) {
        fd = shm_open(object.c_str(), O_RDWR, 0);
        block.already_existed = true;
    }
    if (fd < 0) return std::unexpected("CreateFileMappingW: " + std::string(std::strerror(errno)));
    struct stat st{};
    fstat(fd, &st);
    const auto mapped = static_cast<std::size_t>(st.st_size);
    void* view = mapped ? mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    const int map_error = errno;
    close(fd);
    if (view == MAP_FAILED) return std::unexpected("MapViewOfFile: " + std::string(std::strerror(map_error)));
    if (!block.already_existed) {
        std::lock_guard lock(g_created_mutex);
        g_created[object] = view;
    }
    block.mapping = reinterpret_cast<std::uintptr_t>(view);
    block.view = view;
    block.view_size = (mapped + 4095) / 4096 * 4096;
    block.owner_sid = kSidAdministrators;
    sim::inspect([&](const sim::Machine& m) {
        if (auto it = m.extra.find("shared_memory_owner"); it != m.extra.end() && it->is_string())
            block.owner_sid = it->get<std::string>();
    });
    return block;
}

void close_shared_memory(SharedMemoryBlock& block) {
    if (block.view) {
        std::lock_guard lock(g_created_mutex);
        for (auto it = g_created.begin(); it != g_created.end(); ++it)
            if (it->second == block.view) {
                shm_unlink(it->first.c_str());
                g_created.erase(it);
                break;
            }
        munmap(block.view, static_cast<std::size_t>(block.view_size));
    }
    block = SharedMemoryBlock{};
}

std::uint64_t tick_count_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace zz::platform
