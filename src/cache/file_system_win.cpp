// The file-system helpers on Windows: every path goes through to_system_path first, so that
// paths past the classic 260-character limit work.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/long_path.h"
#include "base/scoped_handle_win.h"
#include "cache/file_system.h"

namespace kovra {
namespace {

// CreateDirectoryW refuses a path of MAX_PATH - 12 units or more in the classic form (room for
// an 8.3 name is kept), so from there on the extended-length form is used.
constexpr std::size_t kLongPath = MAX_PATH - 12;

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool has_verbatim_prefix(std::u16string_view path) { return path.starts_with(u"\\\\?\\"); }

Result<std::u16string> full_path(std::u16string_view path) {
  std::u16string name(path);  // NUL-terminated for the call
  std::u16string full(MAX_PATH, u'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(wide(name.c_str()), static_cast<DWORD>(full.size()), wide(full.data()), nullptr);
    if (length == 0) return fail(last_os_error());
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: length is the size needed, terminator included
  }
}

// A "." or ".." piece still in a full path: Wine turns a piece of three dots into "..", and
// handing that on in the classic form would let the next call resolve it one level up.
bool has_relative_piece(std::u16string_view full) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = full.find(u'\\', start);
    std::u16string_view piece = full.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (piece == u"." || piece == u"..") return true;
    if (end == std::u16string_view::npos) return false;
    start = end + 1;
  }
}

DWORD attributes_of(const std::u16string& system) { return GetFileAttributesW(wide(system.c_str())); }

bool is_folder(const std::u16string& system) {
  DWORD attributes = attributes_of(system);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  BY_HANDLE_FILE_INFORMATION information;
  FileHandle target(CreateFileW(wide(system.c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.valid() && GetFileInformationByHandle(target.get(), &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Drops trailing separators, keeping a root such as "\\?\C:\" whole.
void trim_separators(std::u16string& system) {
  while (system.size() > 7 && is_separator(system.back()) && system[system.size() - 2] != u':') system.pop_back();
}

// The parent of an extended-length path, or empty when only its root is left.
std::u16string parent_of(const std::u16string& system) {
  std::size_t cut = system.find_last_of(u"\\/");
  if (cut == std::u16string::npos || cut < 4) return {};
  std::u16string parent = system.substr(0, cut);
  std::u16string_view rest = std::u16string_view(parent).substr(4);
  if (rest.size() <= 2 || rest == u"UNC") return {};  // "C:" or the start of a network path
  return parent;
}

// Walks up to the first ancestor that exists, then creates downwards: a loop, not recursion, so
// that a package of very deep paths cannot run the stack out.
Result<void> create_tree(const std::u16string& system) {
  std::vector<std::u16string> missing{system};
  for (;;) {
    if (CreateDirectoryW(wide(missing.back().c_str()), nullptr)) break;
    DWORD error = GetLastError();
    std::u16string parent = error == ERROR_PATH_NOT_FOUND ? parent_of(missing.back()) : std::u16string();
    if (parent.empty()) {
      // Another process may have made it meanwhile; any folder there is as good as a new one.
      if (is_folder(missing.back())) break;
      return fail(IoError::from_os(static_cast<std::int32_t>(error)));
    }
    missing.push_back(std::move(parent));
  }
  for (missing.pop_back(); !missing.empty(); missing.pop_back()) {
    if (CreateDirectoryW(wide(missing.back().c_str()), nullptr)) continue;
    DWORD error = GetLastError();
    if (!is_folder(missing.back())) return fail(IoError::from_os(static_cast<std::int32_t>(error)));
  }
  return {};
}

Result<void> delete_entry(const std::u16string& system, DWORD attributes) {
  bool deleted = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide(system.c_str()))
                                                        : DeleteFileW(wide(system.c_str()));
  if (!deleted && GetLastError() == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY)) {
    // A read-only file or folder is deleted once the flag is cleared.
    SetFileAttributesW(wide(system.c_str()), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    deleted = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide(system.c_str()))
                                                     : DeleteFileW(wide(system.c_str()));
  }
  if (!deleted) return fail(last_os_error());
  return {};
}

// Deletes the files and links directly in one folder and lists its real sub-folders.
Result<void> empty_one_folder(const std::u16string& folder, std::vector<std::pair<std::u16string, DWORD>>& folders) {
  WIN32_FIND_DATAW found;
  std::u16string pattern = folder + u"\\*";
  FindHandle find(FindFirstFileExW(wide(pattern.c_str()), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  if (!find.valid()) return fail(last_os_error());
  do {
    std::u16string_view name = units(found.cFileName);
    if (name == u"." || name == u"..") continue;
    std::u16string child = folder + u"\\" + std::u16string(name);
    bool real_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (real_folder) {
      folders.emplace_back(std::move(child), found.dwFileAttributes);
      continue;
    }
    auto deleted = delete_entry(child, found.dwFileAttributes);
    if (!deleted) return deleted;
  } while (FindNextFileW(find.get(), &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) return fail(last_os_error());
  return {};
}

// Below a real folder (not a link): every entry goes, links as entries of their own. Iterative,
// one search handle open at a time: every sub-folder is listed after its parent, so deleting them
// in reverse order deletes each one after everything inside it.
Result<void> remove_contents(const std::u16string& root) {
  std::vector<std::pair<std::u16string, DWORD>> folders;
  auto emptied = empty_one_folder(root, folders);
  for (std::size_t next = 0; emptied && next < folders.size(); ++next) {
    std::u16string folder = folders[next].first;  // a copy: the list grows while it is emptied
    emptied = empty_one_folder(folder, folders);
  }
  if (!emptied) return emptied;
  for (std::size_t i = folders.size(); i-- > 0;) {
    auto deleted = delete_entry(folders[i].first, folders[i].second);
    if (!deleted) return deleted;
  }
  return {};
}

}  // namespace

Result<std::u16string> to_system_path(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) {
    return fail(IoError::with_message(ErrorKind::InvalidInput, texts::kNulInPath));
  }
  if (has_verbatim_prefix(path)) {
    // Already final, the system takes it as it stands; only "/" is no separator to it, and the
    // entry paths joined onto the cache root bring theirs.
    std::u16string verbatim(path);
    std::replace(verbatim.begin(), verbatim.end(), u'/', u'\\');
    return verbatim;
  }
  auto full = full_path(path);
  if (!full) return fail(full.error());
  // Extended-length when long, and when a relative piece is left: taken literally, the system
  // refuses such a name instead of resolving it.
  if (full->size() >= kLongPath || has_relative_piece(*full)) return with_long_path_prefix(*full);
  return full;
}

Result<std::u16string> to_extended_system_path(std::u16string_view path) {
  auto system = to_system_path(path);
  if (!system) return fail(system.error());
  return with_long_path_prefix(*system);
}

bool path_exists(std::u16string_view path) {
  auto system = to_system_path(path);
  if (!system) return false;
  DWORD attributes = attributes_of(*system);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  // A link exists only when its target does.
  FileHandle target(CreateFileW(wide(system->c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.valid();
}

PathFacts path_facts(std::u16string_view path) {
  auto system = to_system_path(path);
  if (!system) return {};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(system->c_str()), GetFileExInfoStandard, &data)) return {};
  DWORD attributes = data.dwFileAttributes;
  std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: its target's facts.
    BY_HANDLE_FILE_INFORMATION information;
    FileHandle target(CreateFileW(wide(system->c_str()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target.valid() || !GetFileInformationByHandle(target.get(), &information)) return {};
    attributes = information.dwFileAttributes;
    size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {true, folder, folder ? 0 : size};
}

Result<void> create_folder_tree(std::u16string_view path) {
  // Extended form, so a short root with a long descendant still works.
  auto system = to_extended_system_path(path);
  if (!system) return fail(system.error());
  trim_separators(*system);
  return create_tree(*system);
}

Result<void> remove_folder_tree(std::u16string_view path) {
  auto system = to_extended_system_path(path);
  if (!system) return fail(system.error());
  trim_separators(*system);
  DWORD attributes = attributes_of(*system);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_os_error());
  // A link at the path itself goes as a link; its target is left alone.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return delete_entry(*system, attributes);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(IoError::from_os(ERROR_DIRECTORY));
  auto emptied = remove_contents(*system);
  if (!emptied) return emptied;
  return delete_entry(*system, attributes);
}

Result<void> delete_file(std::u16string_view path) {
  auto system = to_system_path(path);
  if (!system) return fail(system.error());
  if (DeleteFileW(wide(system->c_str()))) return {};
  IoError error = last_os_error();
  const DWORD attributes = attributes_of(*system);
  if (error.os_code() != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_READONLY)) {
    return fail(error);
  }
  // A read-only file (a user's attrib +r) is deleted once the flag is cleared; one that still
  // cannot be deleted keeps it.
  SetFileAttributesW(wide(system->c_str()), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (DeleteFileW(wide(system->c_str()))) return {};
  error = last_os_error();
  SetFileAttributesW(wide(system->c_str()), attributes);
  return fail(error);
}

bool remove_file(std::u16string_view path) { return delete_file(path).has_value(); }

bool process_runs(std::uint32_t process_id) {
  if (process_id == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // another user's: it runs
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

void remove_leftovers_of_gone_processes(std::u16string_view prefix) {
  auto system = to_system_path(prefix);
  if (!system) return;
  const std::u16string folder = system->substr(0, system->find_last_of(u'\\') + 1);
  const std::u16string_view stem = std::u16string_view(*system).substr(folder.size());
  WIN32_FIND_DATAW found;
  const std::u16string pattern = *system + u"*";
  FindHandle find(FindFirstFileExW(wide(pattern.c_str()), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return;
  std::vector<std::pair<std::u16string, DWORD>> gone;
  do {
    std::u16string_view rest = units(found.cFileName);
    if (rest.size() <= stem.size()) continue;
    rest.remove_prefix(stem.size());
    if (rest.ends_with(u".sil")) rest.remove_suffix(4);
    std::uint64_t id = 0;
    bool digits = !rest.empty() && rest.size() <= 10;
    for (char16_t c : rest) {
      digits = digits && c >= u'0' && c <= u'9';
      id = id * 10 + (c - u'0');
    }
    if (!digits || id > 0xFFFFFFFFu || process_runs(static_cast<std::uint32_t>(id))) continue;
    gone.emplace_back(folder + std::u16string(units(found.cFileName)), found.dwFileAttributes);
  } while (FindNextFileW(find.get(), &found));
  for (const auto& [path, attributes] : gone) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      (void)remove_folder_tree(path);
    } else {
      (void)delete_file(path);
    }
  }
}

Result<void> move_path(std::u16string_view from, std::u16string_view to) {
  auto source = to_system_path(from);
  if (!source) return fail(source.error());
  auto target = to_system_path(to);
  if (!target) return fail(target.error());
  if (!MoveFileExW(wide(source->c_str()), wide(target->c_str()), 0)) return fail(last_os_error());
  return {};
}

namespace {

Result<FileHandle> create_for_writing(std::u16string_view path) {
  auto system = to_system_path(path);
  if (!system) return fail(system.error());
  // Most files written are new: CREATE_NEW spares the truncate that CREATE_ALWAYS costs each
  // one. A file that is there (an earlier entry of that path or letter case, whose later entry
  // wins) is opened again to be overwritten.
  for (DWORD how : {DWORD{CREATE_NEW}, DWORD{CREATE_ALWAYS}}) {
    FileHandle file(CreateFileW(wide(system->c_str()), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return file;
    if (how == CREATE_ALWAYS || GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return fail(last_os_error());
}

Result<void> write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data(), chunk, &wrote, nullptr)) {
      IoError error = last_os_error();
      if (error.kind() == ErrorKind::Interrupted) continue;
      return fail(error);
    }
    if (wrote == 0) return fail(IoError::with_message(ErrorKind::WriteZero, texts::kWriteBuffer));
    bytes = bytes.subspan(wrote);
  }
  return {};
}

}  // namespace

Result<void> write_whole_file(std::u16string_view path, std::span<const std::uint8_t> bytes) {
  auto file = create_for_writing(path);
  if (!file) return fail(file.error());
  return write_all(file->get(), bytes);  // the close is not examined
}

Result<void> write_whole_file(std::u16string_view path, EntryData& pieces) {
  auto file = create_for_writing(path);
  if (!file) return fail(file.error());
  for (;;) {
    auto piece = pieces.next_piece();
    if (!piece) return fail(piece.error());
    if (piece->empty()) return {};  // the close is not examined
    auto written = write_all(file->get(), *piece);
    if (!written) return written;
  }
}

}  // namespace kovra
