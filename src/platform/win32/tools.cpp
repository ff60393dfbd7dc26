#include "platform/tools.hpp"

#include "core/text.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zz::platform {
namespace {

// Console programs write redirected output in the OEM code page (850 on a German system).
std::string oem_to_utf8(std::string_view bytes) {
    const UINT cp = GetOEMCP();
    const int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return single_byte_to_utf8(bytes, cp);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return text::utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

} // namespace
using namespace win32;
namespace {

std::wstring upper(std::wstring s) {
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
}

// The own environment with the child-only overrides applied, sorted by name as
// CreateProcessW expects.
std::wstring child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::wstring> entries;
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
            entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    auto name_of = [](const std::wstring& e) {
        auto eq = e.find(L'=', 1);
        return upper(e.substr(0, eq));
    };
    for (const auto& [name, value] : overrides) {
        const auto wname = wide(name);
        const auto key = upper(wname);
        std::erase_if(entries, [&](const std::wstring& e) { return name_of(e) == key; });
        entries.push_back(wname + L"=" + wide(value));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

// One captured output pipe, read on a thread of its own until the pipe ends. Shared
// with that thread, so that a reader that never ends (a handle to the pipe outside
// the job) cannot keep run_tool from returning.
struct Capture {
    Handle read;
    Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::string bytes;
};

std::thread start_reader(const std::shared_ptr<Capture>& capture) {
    return std::thread([capture] {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(capture->read.get(), buf, sizeof(buf), &n, nullptr) && n > 0)
            capture->bytes.append(buf, n);
        SetEvent(capture->done.get());
    });
}

using Clock = std::chrono::steady_clock;

DWORD ms_until(std::optional<Clock::time_point> deadline) {
    if (!deadline) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

} // namespace

Result<ToolOutput> run_tool(const ToolCommand& command) {
    const auto program_text = path_text(command.program);
    if (!command.program.is_absolute())
        return fail(program_text + ": " + os_error_text(ERROR_FILE_NOT_FOUND));
    // The limit counts from here and holds for the whole run, the output included.
    std::optional<Clock::time_point> deadline;
    if (command.time_limit) deadline = Clock::now() + *command.time_limit;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto out = std::make_shared<Capture>();
    auto err = std::make_shared<Capture>();
    Handle out_write, err_write, null_in;
    if (command.capture_output) {
        if (!out->done || !err->done || !CreatePipe(out->read.out(), out_write.out(), &inherit, 0) ||
            !CreatePipe(err->read.out(), err_write.out(), &inherit, 0))
            return fail(program_text + ": " + os_error_text(GetLastError()));
        SetHandleInformation(out->read.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err->read.get(), HANDLE_FLAG_INHERIT, 0);
    }
    null_in.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));

    // Only the child's own three handles are inherited, even while other threads
    // start processes of their own.
    std::vector<HANDLE> inherited;
    if (null_in) inherited.push_back(null_in.get());
    if (command.capture_output) {
        inherited.push_back(out_write.get());
        inherited.push_back(err_write.get());
    }
    std::optional<InheritOnly> only;
    if (!inherited.empty()) {
        only.emplace(std::move(inherited));
        if (only->error()) return fail(program_text + ": " + os_error_text(only->error()));
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = command.capture_output ? out_write.get() : nullptr;
    si.StartupInfo.hStdError = command.capture_output ? err_write.get() : nullptr;
    if (only) si.lpAttributeList = only->list();

    std::wstring line = wide(build_windows_command_line(command.program, command.args));
    std::wstring env;
    DWORD flags = command.creation_flags | CREATE_UNICODE_ENVIRONMENT;
    if (only) flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (!command.env.empty()) env = child_environment(command.env);
    // With a time limit the tool runs in a job of its own, so that the limit ends
    // whatever it started too: a grandchild holding the output pipes would
    // otherwise keep the readers waiting past the limit.
    Handle job;
    if (command.time_limit) {
        job.reset(CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!job ||
            !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
            return fail(program_text + ": " + os_error_text(GetLastError()));
        flags |= CREATE_SUSPENDED;
    }

    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, only.has_value(), flags,
                       env.empty() ? nullptr : env.data(), nullptr, &si.StartupInfo, &pi);
    const DWORD start_error = GetLastError();
    only.reset();
    if (!started) return fail(program_text + ": " + os_error_text(start_error));
    Handle process(pi.hProcess), thread(pi.hThread);
    if (job) {
        // A tool outside the job could outlive the limit: it does not run at all.
        if (!AssignProcessToJobObject(job.get(), process.get())) {
            const DWORD error = GetLastError();
            TerminateProcess(process.get(), 1);
            return fail(program_text + ": " + os_error_text(error));
        }
        ResumeThread(thread.get());
    }

    // The write ends belong to the child now; the pipes end when all its holders do.
    out_write.reset();
    err_write.reset();
    std::thread out_reader, err_reader;
    std::vector<HANDLE> awaited{process.get()};
    if (command.capture_output) {
        out_reader = start_reader(out);
        err_reader = start_reader(err);
        awaited.push_back(out->done.get());
        awaited.push_back(err->done.get());
    }
    const DWORD waited =
        WaitForMultipleObjects(static_cast<DWORD>(awaited.size()), awaited.data(), TRUE, ms_until(deadline));
    const bool finished = waited == WAIT_OBJECT_0;
    const DWORD wait_error = waited == WAIT_FAILED ? GetLastError() : 0;
    if (!finished) {
        if (job)
            TerminateJobObject(job.get(), 1);
        else
            TerminateProcess(process.get(), 1);
        // Ending the job closes every write end it held; a reader that still waits
        // is left behind rather than holding up the caller.
        WaitForMultipleObjects(static_cast<DWORD>(awaited.size()), awaited.data(), TRUE, 2000);
    }
    for (auto* reader : {&out_reader, &err_reader}) {
        if (!reader->joinable()) continue;
        if (finished)
            reader->join();
        else
            reader->detach();
    }
    if (waited == WAIT_TIMEOUT)
        return fail(program_text + ": Zeitlimit von " + std::to_string(command.time_limit->count()) +
                    " ms überschritten");
    if (!finished) return fail(program_text + ": " + os_error_text(wait_error));
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        return fail(program_text + ": " + os_error_text(GetLastError()));
    ToolOutput result;
    result.exit_code = static_cast<int>(code);
    result.stdout_text = decode_tool_output(out->bytes, oem_to_utf8);
    result.stderr_text = decode_tool_output(err->bytes, oem_to_utf8);
    return result;
}

} // namespace zz::platform
