// The stand-in interpreter for the tests: python.exe (console) and pythonw.exe (GUI) from this one
// source. It records what it was given, then does what its script file says.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "run/command_line.h"

namespace {

// Turns a key=value script, named by the first forwarded argument, into output, a delay, a
// console-event handler and an exit status. When KOVRA_TEST_RECORD names a file, the command line,
// environment, folder and standard handles are first saved there as text lines. Both entry points
// hand over to stand_in, which fixes the order: record, output, handler, second process, process
// id, sleep, exit. Other processes watch for the written files, so that order is part of the
// behaviour.
std::u16string_view units_of(const wchar_t* text) {
  return text ? std::u16string_view(reinterpret_cast<const char16_t*>(text), wcslen(text)) : std::u16string_view();
}

// Writes four lowercase digits per UTF-16 unit, high digit first: U+0131 becomes "0131" and a NUL
// "0000". Line breaks or NULs inside the text therefore cannot split a record line, and from_hex
// relies on this exact width and case.
void append_hex(std::string& out, std::u16string_view text) {
  static const char digits[] = "0123456789abcdef";
  for (char16_t unit : text) {
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(unit >> shift) & 0xF]);
  }
}

// The whole block, both closing NULs included, so a reader sees exactly what the system handed over.
std::u16string_view environment_block(const wchar_t* block) {
  if (!block) return {};
  const wchar_t* end = block;
  while (*end) end += wcslen(end) + 1;
  // For "A=1", NUL, "B=2", NUL, NUL the loop stops with end at offset 8, on the closing NUL, and
  // the + 1 takes it in: 9 units.
  return {reinterpret_cast<const char16_t*>(block), static_cast<std::size_t>(end - block) + 1};
}

std::u16string current_folder() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::u16string folder(size, u'\0');
  DWORD length = GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(folder.data()));
  // The first call counts the closing NUL and a successful second call does not, so success means
  // length < size. A folder that grew in between, or a failed first call, gives an empty string.
  folder.resize(length < size ? length : 0);
  return folder;
}

void append_handle(std::string& out, const char* name, DWORD id) {
  HANDLE handle = GetStdHandle(id);
  // A process without a standard handle can get null, a failed lookup gives INVALID_HANDLE_VALUE;
  // both become "=0 0". A pipe on stdout reads "stdout=1 3".
  bool present = handle != nullptr && handle != INVALID_HANDLE_VALUE;
  out += name;
  out += present ? "=1 " : "=0 ";
  out += std::to_string(present ? GetFileType(handle) : 0);
  out += '\n';
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    // WriteFile may take fewer bytes than offered, so the loop goes on with the rest. Zero bytes
    // counts as failure, or the loop might never end.
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) || wrote == 0) return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

// Written under a temporary name and moved over the record, so a reader never sees half of one.
void write_record(const std::wstring& path, bool script_read) {
  std::string record = "command_line=";
  append_hex(record, units_of(GetCommandLineW()));
  record += "\nenvironment=";
  wchar_t* block = GetEnvironmentStringsW();
  append_hex(record, environment_block(block));
  // Freed only after append_hex has run, because the view it reads points into this block.
  if (block) FreeEnvironmentStringsW(block);
  record += "\ncurrent_folder=";
  append_hex(record, current_folder());
  record += "\nscript_read=";
  record += script_read ? "1\n" : "0\n";
  append_handle(record, "stdin", STD_INPUT_HANDLE);
  append_handle(record, "stdout", STD_OUTPUT_HANDLE);
  append_handle(record, "stderr", STD_ERROR_HANDLE);

  std::wstring temporary = path + L".tmp-" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  bool written = write_all(file, record);
  // The file was opened without sharing, so it has to be closed before the move can rename it.
  CloseHandle(file);
  if (written) MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Decimal, or hexadecimal after "0x"; any 32-bit value.
std::uint32_t parse_number(std::string_view text) {
  std::uint32_t value = 0;
  // "0x1F" gives 1 * 16 + 15 = 31. A bare "0x" is too short to count as hexadecimal and gives 0,
  // as does empty text.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    // Parsing stops at the first character that is no digit, so "25ms" gives 25; larger values
    // wrap modulo 2^32.
    value = value * (hex ? 16 : 10) + digit;
  }
  return value;
}

// The defaults describe a run without a script: no output, no delay, exit status 0.
struct Script {
  bool read = false;
  std::uint32_t exit_status = 0;
  DWORD sleep_ms = 0;
  std::string std_output;
  std::string std_error;
  // Applies to the whole of std_error, not to its single lines; 0 suppresses it.
  std::uint32_t repeat_stderr = 1;
  std::string start;      // a script to start this same program on, without waiting for it
  std::string write_pid;  // a file to write this process's id to
  std::uint32_t ctrl_exit = 0;
  // Kept apart from ctrl_exit so that "ctrl_exit=0" still installs the handler.
  bool handles_ctrl = false;
};

bool read_file(const std::u16string& path, std::string& bytes) {
  HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return true;
}

// Lines without '=' and unknown keys are skipped. Repeated write_ keys for output add up, while
// for the other keys the last line wins. Only the first '=' splits, so a value may hold more of
// them.
Script read_script(const std::u16string& path) {
  Script script;
  std::string bytes;
  if (path.empty() || !read_file(path, bytes)) return script;
  script.read = true;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (key == "exit") script.exit_status = parse_number(value);
    else if (key == "sleep_ms") script.sleep_ms = parse_number(value);
    else if (key == "write_stdout") script.std_output.append(value);
    else if (key == "write_stderr") script.std_error.append(value);
    else if (key == "write_stderr_line") script.std_error.append(std::string(value) + "\r\n");
    else if (key == "repeat_stderr") script.repeat_stderr = parse_number(value);
    else if (key == "start") script.start = value;
    else if (key == "write_pid") script.write_pid = value;
    else if (key == "ctrl_exit") script.ctrl_exit = parse_number(value), script.handles_ctrl = true;
  }
  return script;
}

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  // A value too long for the buffer returns the size needed, at least 32768, and is treated like
  // an unset variable: empty.
  return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring wide_of(const std::string& utf8) {
  // UTF-16 never needs more units than UTF-8 has bytes: two bytes for U+0131 become one unit,
  // four-byte characters become two. The later resize trims the surplus.
  std::wstring out(utf8.size(), L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                              static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Another process of this same program on the script, inheriting nothing: as an application's
// helper or updater would be started.
void start_another(const std::string& script) {
  wchar_t own[32768];
  DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  std::wstring program(own, length);
  // The quotes keep a path with spaces in one argument. The line must be a writable buffer, since
  // CreateProcessW may modify it.
  std::wstring line = L"\"" + program + L"\" \"" + wide_of(script) + L"\"";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION created{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &created)) {
    // Closing these handles does not end the new process; it runs on by itself.
    CloseHandle(created.hProcess);
    CloseHandle(created.hThread);
  }
}

// Under a temporary name, then moved: a reader sees the whole number or nothing.
void write_pid(const std::string& path) {
  std::wstring target = wide_of(path);
  std::wstring temporary = target + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  bool written = write_all(file, std::to_string(GetCurrentProcessId()));
  CloseHandle(file);
  if (written) MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Carries the status to on_console_event, which the system calls on a thread of its own with
// nothing but the event code.
std::uint32_t g_ctrl_exit = 0;

// Takes its time, as an application tidying up would, then ends with its own status.
BOOL WINAPI on_console_event(DWORD) {
  Sleep(300);
  // Ends the whole process even while stand_in is still in its Sleep, so no BOOL is ever returned.
  ExitProcess(g_ctrl_exit);
}

[[noreturn]] void stand_in() {
  auto arguments = kovra::forwarded_arguments(units_of(GetCommandLineW()));
  // Without an argument the path is empty and read_script returns the defaults.
  Script script = read_script(arguments.empty() ? std::u16string() : arguments.front());
  std::wstring record = variable(L"KOVRA_TEST_RECORD");
  // Comes before the output and the sleep, so the record's appearance tells a waiting test that
  // the child is running.
  if (!record.empty()) write_record(record, script.read);
  if (!script.std_output.empty()) write_all(GetStdHandle(STD_OUTPUT_HANDLE), script.std_output);
  for (std::uint32_t i = 0; i < script.repeat_stderr && !script.std_error.empty(); ++i) {
    // Once the reader has gone, further repeats are pointless.
    if (!write_all(GetStdHandle(STD_ERROR_HANDLE), script.std_error)) break;
  }
  if (script.handles_ctrl) {
    // Set before the handler is registered, as an event may arrive immediately afterwards.
    g_ctrl_exit = script.ctrl_exit;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  if (!script.start.empty()) start_another(script.start);
  // Written after the handler is in place, so whoever reads the id can send a console event at
  // once.
  if (!script.write_pid.empty()) write_pid(script.write_pid);
  if (script.sleep_ms > 0) Sleep(script.sleep_ms);
  ExitProcess(script.exit_status);
}

}  // namespace

// The console build enters through wmain, the GUI build through wWinMain.
int wmain() { stand_in(); }
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { stand_in(); }
