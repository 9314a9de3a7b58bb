// A program that makes one fatal report, for tests of what reaches standard error and the box.
// Usage: report-probe HEX [record-box] — HEX is the message's UTF-8 bytes in hexadecimal, so a
// NUL can be passed; record-box replaces the box call by a line on standard error.
#include <windows.h>

#include <string>

#include "base/unicode.h"
#include "report/fatal_report.h"
#include "report/standard_error.h"

namespace {

std::string from_hex(const wchar_t* hex) {
  std::string out;
  for (const wchar_t* p = hex; p[0] && p[1]; p += 2) {
    auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10; };
    out.push_back(static_cast<char>(digit(p[0]) * 16 + digit(p[1])));
  }
  return out;
}

// Records what the box would show: "BOX <style> <caption>|<text up to its NUL>\n".
int record_box(const wchar_t* text, const wchar_t* caption, unsigned style) {
  std::string line = "BOX " + std::to_string(style) + " " +
                     kovra::path_text(reinterpret_cast<const char16_t*>(caption)) + "|" +
                     kovra::path_text(reinterpret_cast<const char16_t*>(text)) + "\n";
  (void)kovra::write_standard_error(line);
  return IDOK;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wstring(argv[2]) == L"record-box") kovra::set_message_box_call(record_box);
  kovra::fatal_report(from_hex(argc > 1 ? argv[1] : L""));
}
