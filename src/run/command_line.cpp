// Splitting the launcher's command line and writing the child's, without any Windows call.
#include "run/command_line.h"

#include <algorithm>

namespace kovra {
namespace {

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

std::size_t skip_blanks(std::u16string_view line, std::size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

// The program name: quotes toggle and are dropped, backslashes are plain units, a blank outside
// quotes ends it. Only its end matters, the name itself is not forwarded.
std::size_t skip_program_name(std::u16string_view line) {
  bool quoted = false;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    if (line[i] == u'"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(line[i])) {
      break;
    }
  }
  return i;
}

bool holds_nul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

}  // namespace

std::vector<std::u16string> forwarded_arguments(std::u16string_view command_line) {
  std::u16string_view line = command_line.substr(0, command_line.find(u'\0'));
  std::vector<std::u16string> arguments;
  if (line.empty()) return arguments;

  std::size_t i = skip_blanks(line, skip_program_name(line));
  std::u16string current;
  bool quoted = false;
  while (i < line.size()) {
    char16_t unit = line[i];
    if (!quoted && is_blank(unit)) {
      arguments.push_back(std::move(current));
      current.clear();
      i = skip_blanks(line, i);
    } else if (unit == u'\\') {
      std::size_t run_end = line.find_first_not_of(u'\\', i);
      if (run_end == std::u16string_view::npos) run_end = line.size();
      std::size_t run = run_end - i;
      if (run_end < line.size() && line[run_end] == u'"') {
        current.append(run / 2, u'\\');
        // An odd run escapes the quote; an even one leaves it to be read as a quote.
        if (run % 2 == 1) {
          current.push_back(u'"');
          ++run_end;
        }
      } else {
        current.append(run, u'\\');
      }
      i = run_end;
    } else if (unit == u'"' && quoted) {
      if (i + 1 == line.size()) break;  // a closing quote as the last unit: the argument stays open
      if (line[i + 1] == u'"') {
        current.push_back(u'"');
        i += 2;
      } else {
        quoted = false;
        ++i;
      }
    } else if (unit == u'"') {
      quoted = true;
      ++i;
    } else {
      current.push_back(unit);
      ++i;
    }
  }
  if (!current.empty() || quoted) arguments.push_back(std::move(current));
  return arguments;
}

// How one argument is written (left: its units; right: what the child's command line holds):
//
//   abc          abc              bare: no blank, not empty
//   (empty)      ""               empty: enclosed
//   a b          "a b"            a space or tab: enclosed
//   a"b          a\"b             a quote is escaped
//   a\"b         a\\\"b           n backslashes before a quote become 2n, then \"
//   C:\dir\      C:\dir\          trailing backslashes of a bare argument stay as they are
//   C:\my dir\   "C:\my dir\\"    ... but are doubled before a closing quote
//   a\\b         a\\b             backslashes not before a quote are unchanged
std::size_t encoded_argument_length(std::u16string_view argument) {
  bool enclose = argument.empty() || argument.find_first_of(u" \t") != std::u16string_view::npos;
  std::size_t length = argument.size() + (enclose ? 2 : 0);
  std::size_t backslashes = 0;
  for (char16_t unit : argument) {
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    if (unit == u'"') length += backslashes + 1;
    backslashes = 0;
  }
  if (enclose) length += backslashes;
  return length;
}

char16_t* encode_argument(std::u16string_view argument, char16_t* out) {
  bool enclose = argument.empty() || argument.find_first_of(u" \t") != std::u16string_view::npos;
  if (enclose) *out++ = u'"';
  std::size_t backslashes = 0;
  for (char16_t unit : argument) {
    if (unit == u'\\') {
      ++backslashes;
    } else {
      if (unit == u'"') out = std::fill_n(out, backslashes + 1, u'\\');
      backslashes = 0;
    }
    *out++ = unit;
  }
  if (enclose) {
    out = std::fill_n(out, backslashes, u'\\');
    *out++ = u'"';
  }
  return out;
}

Result<std::u16string> child_command_line(std::u16string_view interpreter, std::u16string_view script,
                                          std::span<const std::u16string> forwarded) {
  bool nul = holds_nul(interpreter) || holds_nul(script);
  for (const auto& argument : forwarded) nul = nul || holds_nul(argument);
  if (nul) return fail(IoError::with_message(ErrorKind::InvalidInput, texts::kNulInData));

  std::size_t length = interpreter.size() + 2 + 1 + encoded_argument_length(script) + 1;
  for (const auto& argument : forwarded) length += 1 + encoded_argument_length(argument);

  std::u16string line(length, u'\0');
  char16_t* out = line.data();
  *out++ = u'"';
  out = std::copy(interpreter.begin(), interpreter.end(), out);
  *out++ = u'"';
  *out++ = u' ';
  out = encode_argument(script, out);
  for (const auto& argument : forwarded) {
    *out++ = u' ';
    out = encode_argument(argument, out);
  }
  *out = u'\0';
  return line;
}

}  // namespace kovra
