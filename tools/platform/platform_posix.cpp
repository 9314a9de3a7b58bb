// kovra-pack's operating-system calls on Linux and other POSIX systems.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode.h"

namespace kovra::pack {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

Outcome<std::string> utf8_from_path(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return failure("file name " + shown_path(path) + " is not valid UTF-8");
  return path.native();
}

std::string shown_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (is_valid_utf8(bytes)) return in_quotes(bytes);
  std::string shown;
  for (unsigned char c : bytes) shown += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
  return in_quotes(shown);
}

std::string errno_text() { return std::strerror(errno); }

Outcome<std::FILE*> open_file(const std::filesystem::path& path, bool for_writing) {
  std::FILE* file = std::fopen(path.c_str(), for_writing ? "wb" : "rb");
  if (file == nullptr) return failure(shown_path(path) + ": " + errno_text());
  return file;
}

Outcome<std::FILE*> create_new_file(const std::filesystem::path& path, bool executable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0777 : 0666);
  if (fd < 0) return failure(shown_path(path) + ": " + errno_text());
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    std::string reason = errno_text();
    ::close(fd);
    return failure(shown_path(path) + ": " + reason);
  }
  return file;
}

Outcome<void> flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) return failure(errno_text());
  return {};
}

Outcome<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (std::rename(source.c_str(), target.c_str()) != 0) return failure(shown_path(target) + ": " + errno_text());
  return {};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Outcome<std::filesystem::path> own_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return failure("cannot find kovra-pack's own path: " + error.message());
  return path;
}

unsigned process_id() { return static_cast<unsigned>(::getpid()); }

void write_text(Stream stream, std::string_view text) {
  std::FILE* file = stream == Stream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  if (stream == Stream::Err) std::fflush(file);
}

bool is_terminal(Stream stream) { return ::isatty(stream == Stream::Out ? 1 : 2) == 1; }

}  // namespace kovra::pack
