// The cache root's sources on Windows: environment variables and the temporary-files folder.
#include <windows.h>

#include "base/scoped_handle_win.h"
#include "cache/cache_root.h"
#include "cache/file_system.h"
#include "cache/path.h"

namespace kovra {
namespace {

// Unset only when the call returns 0 and reports an error; an empty value is a value.
std::optional<std::u16string> environment_variable(std::u16string_view name) {
  std::u16string key(name);
  std::u16string value(256, u'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide(key.c_str()), wide(value.data()), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::u16string();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: length is the size needed, terminator included
  }
}

using TempPathCall = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W exists from Windows 11 on (and not in Wine 8): looked up by name, else GetTempPathW.
TempPathCall temp_path_call() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
  // Through void(*)(), the one function type that converts to any other without a warning.
  if (found) return reinterpret_cast<TempPathCall>(reinterpret_cast<void (*)()>(found));
  return &GetTempPathW;
}

Result<std::u16string> temp_folder() {
  TempPathCall call = temp_path_call();
  std::u16string folder(MAX_PATH + 1, u'\0');
  for (;;) {
    DWORD length = call(static_cast<DWORD>(folder.size()), wide(folder.data()));
    if (length == 0) return fail(last_os_error());
    if (length < folder.size()) {
      folder.resize(length);
      return folder;
    }
    folder.resize(length + 1);
  }
}

}  // namespace

Result<std::u16string> resolve_cache_root() { return resolve_cache_root(&environment_variable, &temp_folder); }

bool is_application_ready(std::u16string_view application_folder) {
  return path_exists(path_join(application_folder, kReadyMarker));
}

}  // namespace kovra
