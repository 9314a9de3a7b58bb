// Reading back the record the stand-in interpreter wrote.
#include "stand-in/stand_in_record.h"

#include <stdexcept>

#include "run/command_line.h"

namespace kovra::test {
namespace {

std::wstring from_hex(std::string_view hex) {
  if (hex.size() % 4 != 0) throw std::runtime_error("stand-in record: odd hex field");
  std::wstring text;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    unsigned unit = 0;
    for (char c : hex.substr(i, 4)) {
      unsigned digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else throw std::runtime_error("stand-in record: bad hex digit");
      unit = unit * 16 + digit;
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

StandardHandle handle_field(std::string_view value) {
  StandardHandle handle;
  // The flag is the first character and the type starts at the third: "1 3" means present with
  // type 3, "0 0" absent with type 0.
  handle.present = value.substr(0, 1) == "1";
  handle.file_type = value.size() > 2 ? static_cast<DWORD>(std::stoul(std::string(value.substr(2)))) : 0;
  return handle;
}

std::string read_all(HANDLE file) {
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

void split_variables(StandInRecord& record) {
  for (std::size_t position = 0; position < record.environment.size();) {
    std::size_t end = record.environment.find(L'\0', position);
    // An empty entry is the NUL that closes the block, so nothing after it is read.
    if (end == std::wstring::npos || end == position) break;
    std::wstring entry = record.environment.substr(position, end - position);
    position = end + 1;
    // The search skips the first character because Windows keeps per-drive folders in names that
    // begin with '='. "=C:=C:\dir" splits into "=C:" and "C:\dir".
    std::size_t equals = entry.find(L'=', 1);
    if (equals == std::wstring::npos) record.variables.emplace_back(entry, L"");
    else record.variables.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
}

// Folds only the letters a to z; other characters must match exactly.
bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

}  // namespace

// Returns every match in block order, so a test can notice duplicates that differ only in case,
// such as Path and PATH.
std::vector<std::pair<std::wstring, std::wstring>> StandInRecord::find(std::wstring_view name) const {
  std::vector<std::pair<std::wstring, std::wstring>> found_variables;
  for (const auto& variable : variables) {
    if (same_ignoring_case(variable.first, name)) found_variables.push_back(variable);
  }
  return found_variables;
}

// Unlike find, this compares case exactly and stops at the first match. A variable set to nothing
// gives an empty string, an absent one nullopt.
std::optional<std::wstring> StandInRecord::value(std::wstring_view name) const {
  for (const auto& variable : variables) {
    if (variable.first == name) return variable.second;
  }
  return std::nullopt;
}

StandInRecord read_stand_in_record(const std::wstring& path) {
  StandInRecord record;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return record;
  std::string bytes = read_all(file);
  CloseHandle(file);
  // Depends on opening alone, so an empty file counts as found too.
  record.found = true;

  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line break leaves rest empty, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (key == "command_line") record.command_line = from_hex(value);
    else if (key == "environment") record.environment = from_hex(value);
    else if (key == "current_folder") record.current_folder = from_hex(value);
    else if (key == "script_read") record.script_read = value == "1";
    else if (key == "stdin") record.std_input = handle_field(value);
    else if (key == "stdout") record.std_output = handle_field(value);
    else if (key == "stderr") record.std_error = handle_field(value);
  }
  auto view = std::u16string_view(reinterpret_cast<const char16_t*>(record.command_line.data()), record.command_line.size());
  for (const auto& argument : forwarded_arguments(view)) {
    record.arguments.emplace_back(reinterpret_cast<const wchar_t*>(argument.data()), argument.size());
  }
  split_variables(record);
  return record;
}

}  // namespace kovra::test
