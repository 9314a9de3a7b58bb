// kovra-pack's operating-system calls on Windows: wide paths, MoveFileExW, the console in UTF-16.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/scoped_handle_win.h"
#include "base/unicode.h"
#include "platform/platform.h"
#include "report/error_text.h"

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

}  // namespace kovra::pack
