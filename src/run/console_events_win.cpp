// The console control handler: it runs on a thread the system starts for each event.
#include "run/console_events_win.h"

#include <windows.h>

namespace kovra {
namespace {

// Set once before the handler is installed and never closed: the process ends with it open.
HANDLE g_child = nullptr;

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
  // A log-off reaches only services' processes (an interactive session's end with it): one whose
  // child stays on must stay on too, so it is the child's to decide, as Ctrl+C is. The main
  // thread goes on waiting either way.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_LOGOFF_EVENT) return TRUE;
  // Close, shut-down: the system ends the process once the handler returns, so it returns only
  // with the child's own status. Ended at once, as the sweep's end does: ExitProcess would run
  // the runtime's exit code while the sweep's thread may hold one of its locks.
  WaitForSingleObject(g_child, INFINITE);
  DWORD status = 0;
  if (GetExitCodeProcess(g_child, &status)) TerminateProcess(GetCurrentProcess(), status);
  return FALSE;
}

void defer_console_events_to(NativeHandle child) {
  HANDLE own = nullptr;
  // Without its own handle the handler could wait on one closed meanwhile; without the
  // handler the launcher keeps the system's default handling, as before.
  if (!DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &own, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                       FALSE, 0)) {
    return;
  }
  g_child = own;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace kovra
