// The console build's sign of life: the line on standard error, only when that is a console,
// written over with spaces when the unpack is done.
#include <windows.h>

#include <string>

#include "base/unicode.h"
#include "report/messages.h"
#include "report/sign_of_life.h"

namespace kovra {

const bool kSignOfLifeOutlastsChildStart = false;

void show_sign_of_life_until(void* stop, const SignOfLifeView&) {
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return;
  std::u16string line = utf8_to_utf16(in_language(kPreparingLine));
  DWORD written = 0;
  if (!WriteConsoleW(console, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return;
  WaitForSingleObject(stop, INFINITE);
  std::u16string blank(line.size() + 2, u' ');
  blank.front() = blank.back() = u'\r';
  WriteConsoleW(console, blank.data(), static_cast<DWORD>(blank.size()), &written, nullptr);
}

}  // namespace kovra
