// Console events while the child runs. The child shares the console and gets the same events:
// Ctrl+C, Ctrl+Break and a log-off are its to handle, so the launcher ignores them and goes on
// waiting for its status; a closing console or a shut-down waits for the child's end (within the
// system's own time limit), so that the child's handling is not cut short.
#pragma once

#include "base/native_handle.h"

namespace kovra {

// Installs the handler for the rest of the process's life; it keeps its own handle of the child.
void defer_console_events_to(NativeHandle child);

// The handler it installs (a PHANDLER_ROUTINE, spelt without <windows.h>). Wine sends no
// console close, so a test calls it directly.
int __stdcall on_console_event(unsigned long event);

}  // namespace kovra
