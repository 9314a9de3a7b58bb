// The system's message for an OS code, through FormatMessageW.
#include <windows.h>

#include "report/error_text.h"

namespace kovra {

std::string system_error_text(std::int32_t code) {
  wchar_t buffer[2048] = {};
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  if (code & 0x10000000) {
    // Codes with this bit set are NT statuses: their texts live in ntdll's message table.
    source = GetModuleHandleW(L"NTDLL.DLL");
    if (source) {
      code &= ~0x10000000;
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  DWORD length = FormatMessageW(flags, source, static_cast<DWORD>(code), 0, buffer, 2048, nullptr);
  if (length == 0) return system_message_lookup_failed(code, static_cast<std::int32_t>(GetLastError()));
  return system_message_from_units(code, std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
}

}  // namespace kovra
