// The message box of the GUI build; the console build links no_error_box.cpp instead.
#include <windows.h>

#include <string>

#include "report/fatal_report.h"
#include "report/unicode.h"

namespace kovra {
namespace {

int system_message_box(const wchar_t* text, const wchar_t* caption, unsigned style) {
  return MessageBoxW(nullptr, text, caption, style);
}

MessageBoxCall g_message_box = system_message_box;

}  // namespace

void set_message_box_call(MessageBoxCall call) { g_message_box = call ? call : system_message_box; }

void show_error_box(std::string_view message) {
  // A NUL inside the message stays: the box then shows the text up to it.
  std::u16string text = utf8_to_utf16(message);
  std::u16string caption = utf8_to_utf16("Kovra");
  g_message_box(reinterpret_cast<const wchar_t*>(text.c_str()), reinterpret_cast<const wchar_t*>(caption.c_str()),
                MB_OK | MB_ICONERROR);
}

}  // namespace kovra
