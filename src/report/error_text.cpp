// Texts of I/O error values; the system's message lookup itself is in the Windows layer.
#include "report/error_text.h"

#include <charconv>

#include "base/unicode.h"
#include "report/messages.h"

namespace kovra {
namespace {

// The longest value, "-2147483648", takes 11 characters, so the conversion always fits and its
// error code needs no check.
std::string decimal(std::int32_t value) {
  char buffer[16];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// Only ASCII bytes match, so trimming UTF-8 from its end cannot split a multi-byte character.
bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "entity not found";
    case ErrorKind::AlreadyExists: return "entity already exists";
    case ErrorKind::BrokenPipe: return "broken pipe";
    case ErrorKind::InvalidInput: return "invalid input parameter";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::WriteZero: return "write zero";
    case ErrorKind::Interrupted: return "operation interrupted";
    case ErrorKind::UnexpectedEof: return "unexpected end of file";
    case ErrorKind::OutOfMemory: return "out of memory";
    case ErrorKind::Other: break;
  }
  return "other error";
}

std::string format_message(std::string_view pattern, std::initializer_list<std::string_view> values) {
  pattern = in_language(pattern);
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

std::string error_text(const IoError& error) {
  switch (error.form()) {
    case IoError::Form::Os:
      return format_message("{} (os error {})", {system_error_text(error.os_code()), decimal(error.os_code())});
    case IoError::Form::Kind:
      return std::string(kind_text(error.kind()));
    case IoError::Form::Message:
      break;
  }
  return std::string(in_language(error.message()));
}

// Units that do not convert, such as a lone surrogate, give a fallback text that still names the
// code. Trimming matters because system messages usually end in CR LF, which would otherwise split
// the line before " (os error".
std::string system_message_from_units(std::int32_t code, std::u16string_view units) {
  auto text = utf16_to_utf8(units);
  if (!text) return format_message("OS Error {} (FormatMessageW() returned invalid UTF-16)", {decimal(code)});
  while (!text->empty() && is_trimmed_space(text->back())) text->pop_back();
  return *text;
}

// `code` is the error being described; `last_error` tells why looking it up failed.
std::string system_message_lookup_failed(std::int32_t code, std::int32_t last_error) {
  return format_message("OS Error {} (FormatMessageW() returned error {})", {decimal(code), decimal(last_error)});
}

}  // namespace kovra
