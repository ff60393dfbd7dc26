/*
 * Runs a program inside a Windows job object so that the program and the children it starts in the
 * job can be handled as a group. start_in_job hands back a JobProcess owning two handles, the job
 * and the main process, and the remaining functions borrow them to poll, wait or terminate.
 * Nothing here sets a kill-on-close limit, so destroying the JobProcess closes handles without
 * ending processes.
 */
#include "platform/job.hpp"

#include "platform/win32/util.hpp"

#include <psapi.h>

namespace zz::platform {
namespace {

HANDLE h(std::uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

// Must run directly after the failing call, since another Windows call in between could replace
// the error code.
std::string failed(const char* step) {
    const DWORD e = GetLastError();
    return std::string(step) + " fehlgeschlagen (Win32 " + std::to_string(e) + ")";
}

} // namespace

JobProcess::~JobProcess() {
    if (process_) CloseHandle(h(process_));
    if (job_) CloseHandle(h(job_));
}

Result<JobProcess> start_in_job(const std::filesystem::path& program, const std::vector<std::string>& args,
                                std::uint32_t creation_flags) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return std::unexpected(failed("CreateJobObjectW"));
    // Starting suspended closes a gap: a running program could start children before it is
    // assigned, and these would stay outside the job.
    auto started = win32::create_process(program, args, creation_flags | CREATE_SUSPENDED);
    if (!started) {
        CloseHandle(job);
        return std::unexpected(started.error());
    }
    if (!AssignProcessToJobObject(job, started->hProcess)) {
        // The message is built before the cleanup, whose calls could overwrite the last error. The
        // process is then terminated because closing its handles alone would leave it suspended
        // for good.
        auto error = failed("AssignProcessToJobObject");
        TerminateProcess(started->hProcess, 1);
        CloseHandle(started->hThread);
        CloseHandle(started->hProcess);
        CloseHandle(job);
        return std::unexpected(error);
    }
    ResumeThread(started->hThread);
    CloseHandle(started->hThread);
    return JobProcess(reinterpret_cast<std::uintptr_t>(job), reinterpret_cast<std::uintptr_t>(started->hProcess));
}

// A timeout of 0 makes this a poll that returns at once.
bool job_main_process_ended(const JobProcess& job) { return WaitForSingleObject(h(job.process()), 0) == WAIT_OBJECT_0; }

bool wait_job_main_process(const JobProcess& job, std::chrono::milliseconds limit) {
    // False covers both an expired limit and a failed wait.
    return WaitForSingleObject(h(job.process()), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

// Ends the job members whose file name matches, leaving the others running. The buffer holds 256
// ids: one inside the Windows structure and 255 in the array right behind it.
void terminate_job_processes_named(const JobProcess& job, std::string_view image_name) {
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids{};
    if (!QueryInformationJobObject(h(job.job()), JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                               static_cast<DWORD>(ids.list.ProcessIdList[i]));
        // A process that has already exited or denies these rights is skipped.
        if (!p) continue;
        // The process must still be a member: an id of the list may have been reused.
        BOOL member = FALSE;
        wchar_t path[MAX_PATH];
        // Goes in as the buffer's capacity and comes back as the path length without the
        // terminator.
        DWORD len = MAX_PATH;
        if (IsProcessInJob(p, h(job.job()), &member) && member && QueryFullProcessImageNameW(p, 0, path, &len)) {
            const auto full = win32::narrow(std::wstring_view(path, len));
            // Only the part after the last separator is compared, ignoring ASCII case:
            // C:\Tools\App.exe gives App.exe, which matches app.exe. Without a separator the full
            // text is used.
            const auto slash = full.find_last_of("\\/");
            const auto base = slash == std::string::npos ? full : full.substr(slash + 1);
            if (text::iequals_ascii(base, image_name)) TerminateProcess(p, 1);
        }
        CloseHandle(p);
    }
}

void terminate_job(const JobProcess& job) { TerminateJobObject(h(job.job()), 1); }

} // namespace zz::platform
