// The fatal report: box (GUI build only), one line on standard error, exit status 1.
#include <windows.h>

#include "base/scoped_handle_win.h"
#include "report/fatal_report.h"
#include "report/sign_of_life.h"
#include "report/standard_error.h"

namespace kovra {
namespace {

// One line at a time: its three writes are never interleaved with another line of this process.
SRWLOCK g_standard_error_lock = SRWLOCK_INIT;

void write_report_line(std::string_view message) {
  AcquireSRWLockExclusive(&g_standard_error_lock);
  // A standard error that fails for good gets nothing more; the exit status stays 1.
  if (write_standard_error("\xE2\x9C\x96 ") && write_standard_error(message)) write_standard_error("\n");
  ReleaseSRWLockExclusive(&g_standard_error_lock);
}

// A pipe that is full and never read would block the write forever, and the report must end:
// the line gets this long, then the process ends with the same status without it.
constexpr DWORD kLineDeadlineMs = 5000;

DWORD WINAPI end_report_late(void*) {
  Sleep(kLineDeadlineMs);
  ExitProcess(1);
}

}  // namespace

void fatal_report(std::string_view message) {
  end_sign_of_life();
  show_error_box(message);
  // Started after the box, which waits for the user as long as it takes.
  {
    // The thread runs on without its handle, which goes at once.
    KernelHandle deadline(CreateThread(nullptr, 64 * 1024, end_report_late, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  }
  write_report_line(message);
  ExitProcess(1);
}

}  // namespace kovra
