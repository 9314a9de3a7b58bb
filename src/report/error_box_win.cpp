// The message box of the GUI build; the console build links no_error_box.cpp instead.
#include <windows.h>

#include <string>

#include "base/unicode.h"
#include "report/fatal_report.h"
#include "report/messages.h"
#include "report/program_name.h"

namespace kovra {
namespace {

int system_message_box(const wchar_t* text, const wchar_t* caption, unsigned style) {
  return MessageBoxW(nullptr, text, caption, style);
}

MessageBoxCall g_message_box = system_message_box;
std::string_view g_package_name;  // the driver's, which outlives every report

}  // namespace

void set_message_box_call(MessageBoxCall call) { g_message_box = call ? call : system_message_box; }

void show_message_box(std::string_view caption, std::string_view text) {
  // A NUL inside the text stays: the box then shows the text up to it.
  std::u16string wide_text = utf8_to_utf16(text);
  std::u16string wide_caption = utf8_to_utf16(caption);
  g_message_box(reinterpret_cast<const wchar_t*>(wide_text.c_str()),
                reinterpret_cast<const wchar_t*>(wide_caption.c_str()), MB_OK | MB_ICONERROR);
}

void report_package_name(std::string_view name) { g_package_name = name; }

void show_error_box(std::string_view message) {
  std::string named;
  const char* caption = current_message_language().caption;
  if (*caption == '\0') {
    named = program_name(g_package_name);
    // Before the package is read and without version information nothing names the program.
    caption = named.empty() ? "Kovra" : named.c_str();
  }
  show_message_box(caption, message);
}

}  // namespace kovra
