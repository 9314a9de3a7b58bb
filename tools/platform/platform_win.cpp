// kovra-pack's operating-system calls on Windows: wide paths, MoveFileExW, the console in UTF-16.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "base/scoped_handle_win.h"
#include "base/unicode.h"
#include "platform/platform.h"
#include "report/error_text.h"
#include "run/command_line.h"

namespace kovra::pack {
namespace {

std::u16string_view units_of(const std::filesystem::path& path) {
  return {reinterpret_cast<const char16_t*>(path.native().data()), path.native().size()};
}

std::string last_error_text() { return error_text(IoError::from_os(static_cast<std::int32_t>(GetLastError()))); }

HANDLE handle_of(Stream stream) { return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::filesystem::path(std::wstring(reinterpret_cast<const wchar_t*>(units.data()), units.size()));
}

Outcome<std::string> utf8_from_path(const std::filesystem::path& path) {
  auto text = utf16_to_utf8(units_of(path));
  if (!text) return failure("file name " + shown_path(path) + " is not valid Unicode");
  std::string out = std::move(*text);
  return out;
}

std::string shown_path(const std::filesystem::path& path) { return in_quotes(path_text(units_of(path))); }

std::string errno_text() { return std::strerror(errno); }

Outcome<std::FILE*> open_file(const std::filesystem::path& path, bool for_writing) {
  std::FILE* file = _wfopen(path.c_str(), for_writing ? L"wb" : L"rb");
  if (file == nullptr) return failure(shown_path(path) + ": " + errno_text());
  return file;
}

Outcome<std::FILE*> create_new_file(const std::filesystem::path& path, bool) {
  int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return failure(shown_path(path) + ": " + errno_text());
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    std::string reason = errno_text();
    _close(fd);
    return failure(shown_path(path) + ": " + reason);
  }
  return file;
}

Outcome<void> flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0) return failure(errno_text());
  return {};
}

Outcome<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = GetLastError();
    std::string text = shown_path(target) + ": " + error_text(IoError::from_os(static_cast<std::int32_t>(code)));
    // What Windows says of a program that runs, which it will not let anything replace.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
      text += " (the program may be running: end it, then build again)";
    }
    return failure(text);
  }
  return {};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // No access asked: the file's information is readable whoever holds it open, and a folder
  // opens only with backup semantics.
  FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

Outcome<std::filesystem::path> own_executable_path() {
  std::wstring buffer(260, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return failure("cannot find kovra-pack's own path: " + last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

unsigned process_id() { return static_cast<unsigned>(GetCurrentProcessId()); }

void write_text(Stream stream, std::string_view text) {
  HANDLE handle = handle_of(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    // The console's code page would garble UTF-8: hand it UTF-16.
    std::u16string units = utf8_to_utf16(text);
    DWORD written = 0;
    WriteConsoleW(handle, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
    return;
  }
  std::FILE* file = stream == Stream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

bool is_terminal(Stream stream) {
  DWORD mode;
  return GetConsoleMode(handle_of(stream), &mode) != 0;
}

Outcome<ProgramRun> run_program(const std::filesystem::path& program, std::span<const std::string> args,
                                std::span<const EnvironmentChange> environment) {
  // Names of variables are compared without regard to case, as Windows does.
  auto same_name = [](std::u16string_view a, std::u16string_view b) {
    return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
  };
  std::u16string block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* at = strings; at != nullptr && *at != L'\0'; at += std::wcslen(at) + 1) {
    std::u16string_view text(reinterpret_cast<const char16_t*>(at), std::wcslen(at));
    // Entries such as "=C:=C:\\" name no variable; their '=' is the first unit.
    std::u16string_view name = text.substr(0, text.find(u'=', 1));
    bool changed = false;
    for (const EnvironmentChange& change : environment) changed = changed || same_name(name, utf8_to_utf16(change.first));
    if (!changed) block.append(text).push_back(u'\0');
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const EnvironmentChange& change : environment) {
    if (change.second) block.append(utf8_to_utf16(change.first + "=" + *change.second)).push_back(u'\0');
  }
  block.push_back(u'\0');

  std::u16string line;
  std::vector<std::u16string> pieces{std::u16string(units_of(program))};
  for (const std::string& argument : args) pieces.push_back(utf8_to_utf16(argument));
  for (const std::u16string& piece : pieces) {
    if (!line.empty()) line.push_back(u' ');
    std::size_t at = line.size();
    line.resize(at + encoded_argument_length(piece));
    encode_argument(piece, line.data() + at);
  }
  line.push_back(u'\0');

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr, input_read = nullptr, input_write = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return failure("cannot make a pipe: " + last_error_text());
  ScopedHandle<KernelHandleTraits> reader(read_end), writer(write_end);
  if (!CreatePipe(&input_read, &input_write, &inherited, 0)) return failure("cannot make a pipe: " + last_error_text());
  ScopedHandle<KernelHandleTraits> input(input_read), input_writer(input_write);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  input_writer.reset();  // the child reads an empty standard input

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(reinterpret_cast<const wchar_t*>(units_of(program).data()), reinterpret_cast<wchar_t*>(line.data()),
                      nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                      &startup, &process)) {
    return failure(shown_path(program) + " cannot be started: " + last_error_text());
  }
  ScopedHandle<KernelHandleTraits> child(process.hProcess), thread(process.hThread);
  writer.reset();
  input.reset();
  ProgramRun run;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got != 0) run.output.append(buffer, got);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  run.status = static_cast<int>(status);
  return run;
}

std::vector<std::filesystem::path> find_on_path(std::string_view name) {
  std::vector<std::filesystem::path> found;
  const wchar_t* value = _wgetenv(L"PATH");
  std::u16string_view folders = value != nullptr ? std::u16string_view(reinterpret_cast<const char16_t*>(value)) : u"";
  const std::filesystem::path leaf = path_from_utf8(name);
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = std::min(folders.find(u';', start), folders.size());
    std::u16string folder(folders.substr(start, end - start));
    start = end + 1;
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(std::wstring(folder.begin(), folder.end())) / leaf;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) found.push_back(candidate);
  }
  return found;
}

}  // namespace kovra::pack
