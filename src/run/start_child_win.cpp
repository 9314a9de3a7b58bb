// Creating the interpreter's process and awaiting its end.
#include "run/start_child_win.h"

#include <windows.h>

#include <array>

namespace kovra {
namespace {

// Inheritable duplicates of the standard handles the child gets; an absent one stays empty.
Result<void> duplicate_standard_handles(std::array<KernelHandle, 3>& duplicates, HANDLE standard_error) {
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE handle = i == 2 && standard_error ? standard_error : GetStdHandle(ids[i]);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return fail(last_os_error());  // the duplicates made so far close with their owners
    }
    duplicates[i].reset(duplicate);
  }
  return {};
}

// Without any standard handle the child gets none passed: no STARTF_USESTDHANDLES at all.
STARTUPINFOW startup_info(const std::array<KernelHandle, 3>& duplicates) {
  STARTUPINFOW info{};
  info.cb = sizeof info;
  if (duplicates[0].valid() || duplicates[1].valid() || duplicates[2].valid()) {
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = duplicates[0].get();
    info.hStdOutput = duplicates[1].get();
    info.hStdError = duplicates[2].get();
  }
  return info;
}

// Kill-on-close ends the child however the launcher ends, since the system closes the job's
// last handle with the launcher. Silent breakaway leaves the processes that the application
// starts outside the job, as they would be without the launcher. An enclosing job may forbid
// all this: then the child runs without one, as it would have anyway.
KernelHandle job_for(HANDLE process) {
  KernelHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job.get(), process)) {
    job.reset();
  }
  return job;
}

Result<std::uint32_t> exit_status(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return fail(last_os_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail(last_os_error());
  return code;
}

}  // namespace

Result<ChildProcess> start_child(const std::u16string& application, std::u16string& command_line,
                                 std::u16string& environment, HANDLE standard_error) {
  std::array<KernelHandle, 3> duplicates;
  auto duplicated = duplicate_standard_handles(duplicates, standard_error);
  if (!duplicated) return fail(duplicated.error());
  STARTUPINFOW info = startup_info(duplicates);

  // No new console, no detaching, no new group: a console child shares the launcher's console.
  // Suspended, so that it is in its job before any of its code runs.
  PROCESS_INFORMATION created{};
  BOOL started = CreateProcessW(wide(application.c_str()), wide(command_line.data()), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr, &info,
                                &created);
  IoError error = last_os_error();
  for (auto& duplicate : duplicates) duplicate.reset();
  if (!started) return fail(error);
  ChildProcess child{KernelHandle(created.hProcess), KernelHandle(created.hThread), {}};
  child.job = job_for(child.process.get());
  return child;
}

Result<void> resume_child(ChildProcess& child) {
  if (ResumeThread(child.thread.get()) != static_cast<DWORD>(-1)) return {};
  IoError error = last_os_error();
  TerminateProcess(child.process.get(), 1);
  return fail(error);
}

Result<std::uint32_t> wait_for_exit(ChildProcess child) {
  auto status = exit_status(child.process.get());
  child.process.reset();
  child.thread.reset();
  return status;
}

}  // namespace kovra
