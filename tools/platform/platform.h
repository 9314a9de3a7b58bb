// The few things kovra-pack asks of the operating system, one body per platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace kovra::pack {

// Packed paths and messages are UTF-8 everywhere; these convert at the file-system boundary.
std::filesystem::path path_from_utf8(std::string_view text);
Outcome<std::string> utf8_from_path(const std::filesystem::path& path);
// For messages: never fails, anything unconvertible shown as U+FFFD.
std::string shown_path(const std::filesystem::path& path);

// fopen with the path in the platform's own form; on failure, the reason as text.
Outcome<std::FILE*> open_file(const std::filesystem::path& path, bool for_writing);
// Creates the file, failing if anything exists at that path; a program (executable) gets the
// executable bits the umask allows, any other file only reading and writing.
Outcome<std::FILE*> create_new_file(const std::filesystem::path& path, bool executable = true);
// Flushes the stream's data through to the disk.
Outcome<void> flush_to_disk(std::FILE* file);
// Renames source onto target, replacing a file there in one step.
Outcome<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// What makes a file the same file whatever path names it (a hard link, "./x" against "x",
// letter case on Windows): device and inode, or volume serial number and file index.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file or folder at path, links followed; nothing when it cannot be had.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

Outcome<std::filesystem::path> own_executable_path();
unsigned process_id();

enum class Stream { Out, Err };
void write_text(Stream stream, std::string_view text);
bool is_terminal(Stream stream);

// A program run to its end: its exit status and what it wrote, standard output and error through
// one pipe (CPython under Wine wants pipes for its standard handles; one reader cannot deadlock).
struct ProgramRun {
  int status = 0;
  std::string output;
};
// A variable set for the child, or removed from its environment (no value).
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;
// Runs program (a path) with args and the caller's environment so changed, without a window.
// Failing to start it is the failure; whatever status it ends with is the result.
Outcome<ProgramRun> run_program(const std::filesystem::path& program, std::span<const std::string> args,
                                std::span<const EnvironmentChange> environment);

// The files of that name in the folders of PATH, in PATH's order.
std::vector<std::filesystem::path> find_on_path(std::string_view name);

// A new, empty folder of this process below the system's temporary folder.
Outcome<std::filesystem::path> make_temporary_folder();

// The text of the last C library error (errno).
std::string errno_text();

}  // namespace kovra::pack
