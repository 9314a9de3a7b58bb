// kovra-pack's operating-system calls on Linux and other POSIX systems.
#include "platform/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

Outcome<ProgramRun> run_program(const std::filesystem::path& program, std::span<const std::string> args,
                                std::span<const EnvironmentChange> environment) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string_view text(*variable);
    std::string_view name = text.substr(0, text.find('='));
    bool changed = false;
    for (const EnvironmentChange& change : environment) changed = changed || change.first == name;
    if (!changed) variables.emplace_back(text);
  }
  for (const EnvironmentChange& change : environment) {
    if (change.second) variables.push_back(change.first + "=" + *change.second);
  }
  std::vector<char*> envp, argv;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program.native();
  std::vector<std::string> arguments(args.begin(), args.end());
  argv.push_back(path.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return failure("cannot make a pipe: " + errno_text());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return failure(shown_path(program) + " cannot be started: " + std::strerror(spawned));
  }
  ProgramRun run;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got > 0) run.output.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return failure("cannot wait for " + shown_path(program) + ": " + errno_text());
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<std::filesystem::path> find_on_path(std::string_view name) {
  std::vector<std::filesystem::path> found;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = std::min(folders.find(':', start), folders.size());
    std::string folder(folders.substr(start, end - start));
    start = end + 1;
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / std::string(name);
    std::error_code error;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, error)) found.push_back(candidate);
  }
  return found;
}

}  // namespace kovra::pack
