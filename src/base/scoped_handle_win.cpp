// The handle owners' closing, and the last error, from kernel32.
#include "base/scoped_handle_win.h"

#include <windows.h>

#include <type_traits>

namespace kovra {

static_assert(std::is_same_v<NativeHandle, HANDLE>);

void close_handle_keeping_error(NativeHandle handle) {
  DWORD saved = GetLastError();
  CloseHandle(handle);
  SetLastError(saved);
}

void close_find_handle_keeping_error(NativeHandle handle) {
  DWORD saved = GetLastError();
  FindClose(handle);
  SetLastError(saved);
}

IoError last_os_error() { return IoError::from_os(static_cast<std::int32_t>(GetLastError())); }

}  // namespace kovra
