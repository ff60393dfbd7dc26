/*
 * Records program starts on the simulated machine; no process is run. Both public start functions
 * share one path, which gathers the command line and file hashes first and then, in a single
 * update, decides on success, assigns a pid and stores the record. hold_file supplies the bytes
 * whose hash goes into the record of a holding start.
 */
#include "platform/launch.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/sim/machine.hpp"
#include "platform/tools.hpp"
#include "platform/whole_file.hpp"

namespace zz::platform {

namespace {

Result<std::uint32_t> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const HeldFile* held) {
    // Error 2 is ERROR_FILE_NOT_FOUND; a relative path is refused before a fault is taken or
    // anything is recorded.
    if (!program.is_absolute()) return fail(text::path_utf8(program) + ": " + os_error_text(2));
    sim::StartedProgram started;
    started.program = text::path_utf8(program);
    started.args = args;
    started.command_line = build_windows_command_line(program, args);
    if (held) started.held_sha256 = crypto::hex(crypto::sha256(held->bytes()));
    // A file that can't be read leaves the hash empty, which serves below as the sign that the
    // program isn't there.
    if (auto bytes = files::read_file(program)) started.program_sha256 = crypto::hex(crypto::sha256(*bytes));
    const auto name = text::ascii_lower(text::path_utf8(program.filename()));
    std::uint32_t error = 0;
    sim::update([&](sim::Machine& m) {
        error = sim::take_fault(m, "CreateProcessW");
        bool scripted = false;
        for (const auto& t : m.tools)
            scripted = scripted || text::ascii_lower(t.program) == name;
        // A program without a readable file still starts if the machine's tools list its file
        // name, compared without case. A fault taken above keeps its own code.
        if (!error && started.program_sha256.empty() && !scripted) error = 2;
        if (error) return;
        // Drawn from the machine's handle counter, and only on success, so a failed start uses up
        // no number.
        started.pid = static_cast<std::uint32_t>(m.next_handle++);
        m.launch.started.push_back(started);
    });
    if (error) return fail(text::path_utf8(program) + ": " + os_error_text(error));
    return started.pid;
}

} // namespace

Result<std::uint32_t> start_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    return start(program, args, nullptr);
}

Result<std::uint32_t> start_detached_holding(const std::filesystem::path& program,
                                             const std::vector<std::string>& args, const HeldFile& held) {
    return start(program, args, &held);
}

// The simulated machine does not model sharing modes: the file is read, not locked.
HeldFile::~HeldFile() = default;

Result<HeldFile> hold_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    std::uint32_t fault = 0;
    fault = sim::take_fault("CreateFileW");
    if (fault) return fail(text::path_utf8(path) + ": " + os_error_text(fault));
    auto bytes = files::read_file(path);
    if (!bytes) return fail(bytes.error());
    // The limit is inclusive and is checked after the whole file has been read.
    if (bytes->size() > max_bytes) return fail(text::path_utf8(path) + ": zu groß");
    // The handle is 0 because nothing is kept open; the result carries the bytes as they were at
    // this read, even if the file changes later.
    return HeldFile(0, std::move(*bytes));
}

} // namespace zz::platform
