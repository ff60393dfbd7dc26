#include "platform/tools.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <algorithm>
#include <thread>
#include <vector>

namespace zz::platform {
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

void drain(HANDLE pipe, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof(buf), &n, nullptr) && n > 0)
        into.append(buf, n);
}

} // namespace

Result<ToolOutput> run_tool(const ToolCommand& command) {
    const auto program_text = path_text(command.program);
    if (!command.program.is_absolute())
        return fail(program_text + ": " + os_error_text(ERROR_FILE_NOT_FOUND));

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write, null_in;
    if (command.capture_output) {
        if (!CreatePipe(out_read.out(), out_write.out(), &inherit, 0) ||
            !CreatePipe(err_read.out(), err_write.out(), &inherit, 0))
            return fail(program_text + ": " + os_error_text(GetLastError()));
        SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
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
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    const bool have_list =
        !inherited.empty() && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
        UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = command.capture_output ? out_write.get() : nullptr;
    si.StartupInfo.hStdError = command.capture_output ? err_write.get() : nullptr;
    if (have_list) si.lpAttributeList = attrs;

    std::wstring line = wide(build_windows_command_line(command.program, command.args));
    std::wstring env;
    DWORD flags = command.creation_flags | CREATE_UNICODE_ENVIRONMENT;
    if (have_list) flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (!command.env.empty()) env = child_environment(command.env);
    // With a time limit the tool runs in a job of its own, so that the limit ends
    // whatever it started too: a grandchild holding the output pipes would
    // otherwise keep the readers waiting past the limit.
    Handle job;
    if (command.time_limit) {
        job.reset(CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job &&
            SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
            flags |= CREATE_SUSPENDED;
        else
            job.reset();
    }

    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, !inherited.empty(), flags,
                       env.empty() ? nullptr : env.data(), nullptr, &si.StartupInfo, &pi);
    const DWORD start_error = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attrs);
    if (!started) return fail(program_text + ": " + os_error_text(start_error));
    Handle process(pi.hProcess), thread(pi.hThread);
    if (flags & CREATE_SUSPENDED) {
        if (!AssignProcessToJobObject(job.get(), process.get())) job.reset();
        ResumeThread(thread.get());
    }

    // The write ends belong to the child now; the pipes end when it does.
    out_write.reset();
    err_write.reset();
    std::string out_bytes, err_bytes;
    std::thread out_reader, err_reader;
    if (command.capture_output) {
        out_reader = std::thread([&] { drain(out_read.get(), out_bytes); });
        err_reader = std::thread([&] { drain(err_read.get(), err_bytes); });
    }
    const DWORD wait_ms = command.time_limit ? static_cast<DWORD>(command.time_limit->count()) : INFINITE;
    const DWORD waited = WaitForSingleObject(process.get(), wait_ms);
    const bool timed_out = waited == WAIT_TIMEOUT;
    if (timed_out) {
        if (job)
            TerminateJobObject(job.get(), 1);
        else
            TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
    if (timed_out)
        return fail(program_text + ": Zeitlimit von " + std::to_string(command.time_limit->count()) +
                    " ms überschritten");
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        return fail(program_text + ": " + os_error_text(GetLastError()));
    ToolOutput result;
    result.exit_code = static_cast<int>(code);
    result.stdout_text = decode_tool_output(out_bytes);
    result.stderr_text = decode_tool_output(err_bytes);
    return result;
}

} // namespace zz::platform
