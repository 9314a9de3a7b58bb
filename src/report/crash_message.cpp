// Composing the failure box's text from the tail of the application's standard error.
#include "report/crash_message.h"

#include "report/error_text.h"

namespace kovra {
namespace {

bool is_blank(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// The last `count` lines of the text: everything after the count-th line feed from its end.
std::string_view last_lines(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  for (; count > 0; --count) {
    std::size_t line_feed = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    if (line_feed == std::string_view::npos) return text;
    start = line_feed;
  }
  return text.substr(start + 1);
}

}  // namespace

std::string crash_message(std::uint32_t status, std::string_view output, bool cut) {
  if (cut) {
    std::size_t line_feed = output.find('\n');
    if (line_feed != std::string_view::npos) output.remove_prefix(line_feed + 1);
  }
  while (!output.empty() && is_blank(output.back())) output.remove_suffix(1);
  char digits[10];
  char* first = digits + sizeof digits;
  do *--first = static_cast<char>('0' + status % 10); while ((status /= 10) != 0);
  std::string text = format_message(kCrashLine, {std::string_view(first, digits + sizeof digits - first)});
  if (output.empty()) return text;
  text.append("\n\n");
  // The box breaks lines at LF alone: every CR goes.
  for (std::string_view rest = last_lines(output, kCrashLines); !rest.empty();) {
    std::size_t piece = rest.find('\r');
    text.append(rest.substr(0, piece));
    rest.remove_prefix(piece == std::string_view::npos ? rest.size() : piece + 1);
  }
  return text;
}

}  // namespace kovra
