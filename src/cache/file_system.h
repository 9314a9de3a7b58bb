// File-system helpers shared by the cache, extraction and the interpreter start; every path
// handed to a Windows file call goes through to_system_path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "package/package.h"

namespace kovra {

// Absolute, "." and ".." pieces resolved, and in the extended-length form when it is long.
// A path already in that form is kept, with "/" turned into "\\", which is no separator there.
// A path holding NUL fails with "strings passed to WinAPI cannot contain NULs".
Result<std::u16string> to_system_path(std::u16string_view path);

// The same, always in the extended-length form: for a name that will not be resolved again
// (a rename request) or a root whose descendants may be longer than itself.
Result<std::u16string> to_extended_system_path(std::u16string_view path);

// Attributes reported, links followed; any failure counts as missing.
bool path_exists(std::u16string_view path);

// What one attribute query tells of a path, links followed as path_exists follows them.
struct PathFacts {
  bool exists = false;
  bool folder = false;
  std::uint64_t size = 0;  // of a file
};
PathFacts path_facts(std::u16string_view path);

// Creates the folder and every missing ancestor; an existing folder is fine, a file is not.
Result<void> create_folder_tree(std::u16string_view path);

// Deletes a folder with everything in it; links inside are deleted, never followed.
Result<void> remove_folder_tree(std::u16string_view path);

// Deletes a file, read-only or not, with the system's error when it cannot.
Result<void> delete_file(std::u16string_view path);

// The same; false when it could not be deleted (or was not there).
bool remove_file(std::u16string_view path);

// Whether a process of that id runs now. Ids are reused: a running one may be another program.
bool process_runs(std::uint32_t process_id);

// The files (and folders) named PREFIX then a process id, or that and ".sil", whose process no
// longer runs, deleted: the copies and the damaged files put aside of a restoration cut short.
void remove_leftovers_of_gone_processes(std::u16string_view prefix);

// A plain rename that replaces nothing, with the system's own error.
Result<void> move_path(std::u16string_view from, std::u16string_view to);

// Creates or truncates the file and writes every byte.
Result<void> write_whole_file(std::u16string_view path, std::span<const std::uint8_t> bytes);

// The same with the bytes taken piece by piece: an error in getting a piece ends the writing.
Result<void> write_whole_file(std::u16string_view path, EntryData& pieces);

}  // namespace kovra
