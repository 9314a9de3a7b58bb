// The python folder's own files: a distribution zip, the interpreter's version, ._pth files.
#include "python-inputs/distribution.h"

#include <algorithm>
#include <set>

#include "platform/case_folding.h"
#include "python-inputs/package_layout.h"
#include "python-inputs/zip_input.h"

namespace kovra::pack {
namespace {

// The name of an entry directly in the python folder, or nothing for one deeper down.
std::optional<std::string_view> top_level_name(std::string_view path) {
  const std::size_t prefix = layout::kPython.size();
  // A path no longer than the prefix is the folder itself, so a name returned here is never empty.
  // The result is a view into path and lasts only as long as the caller's string.
  if (path.size() <= prefix || fold_case(path.substr(0, prefix)) != fold_case(layout::kPython)) return std::nullopt;
  std::string_view name = path.substr(prefix);
  // "python/python38.dll" gives "python38.dll", while "python/Lib/os.py" still has a separator
  // after the prefix and gives nothing.
  if (name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  return name;
}

std::optional<InterpreterVersion> version_of_dll(std::string_view name) {
  std::string folded = fold_case(name);
  // fold_case gives upper case, so the literals compared with its result must be upper case too.
  if (!folded.starts_with("PYTHON") || !folded.ends_with(".DLL")) return std::nullopt;
  // Drops the 6 characters of "PYTHON" and the 4 of ".DLL": "PYTHON312.DLL" has 13, which leaves
  // the 3 digits "312". The two checks above guarantee at least 10 characters, so the length
  // cannot wrap below zero.
  std::string_view digits = std::string_view(folded).substr(6, folded.size() - 10);
  // python3.dll is the stable-ABI forwarder, present beside every python3X.dll.
  if (digits.size() < 2 || digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // The first digit is the major version and the rest the minor: "38" is 3.8 and "312" is 3.12. At
  // most three digits reach stoi, so it can neither throw nor overflow.
  return InterpreterVersion{digits[0] - '0', std::stoi(std::string(digits.substr(1))), std::string(name)};
}

// A ._pth line as sys.path would see it, for telling whether a line is already there.
std::string pth_line_key(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  std::string key(line);
  // Separators are unified before trailing ones are dropped, so "../APP/" and "..\app" both become
  // "..\APP". A comment line keeps its "#" and so never matches the line it comments out.
  std::replace(key.begin(), key.end(), '/', '\\');
  while (key.size() > 1 && key.back() == '\\') key.pop_back();
  return fold_case(key);
}

}  // namespace

Outcome<std::vector<PlannedEntry>> collect_distribution_zip(const std::filesystem::path& archive) {
  auto opened = open_zip_input(archive, "python zip");
  if (!opened) return std::unexpected(opened.error());
  std::vector<PlannedEntry> entries;
  entries.reserve((*opened)->members.size());
  // "python38.dll" becomes "python/python38.dll", the prefix that top_level_name looks for when
  // the version and the ._pth files are sought.
  for (const zip::ZipMember& member : (*opened)->members) entries.push_back(zip_member_entry(*opened, member, std::string(layout::kPython) + member.name));
  return entries;
}

// Three outcomes: an error for DLLs of different versions, an empty optional when no DLL names
// one, otherwise the version.
Outcome<std::optional<InterpreterVersion>> interpreter_version(const std::vector<PlannedEntry>& entries) {
  std::optional<InterpreterVersion> found;
  for (const PlannedEntry& entry : entries) {
    auto name = top_level_name(entry.path);
    auto version = name ? version_of_dll(*name) : std::nullopt;
    if (!version) continue;
    // Compares the numbers and not the whole struct, because dll keeps the file's own spelling and
    // "Python38.dll" beside "python38.dll" is no conflict. When versions agree, the last entry
    // found is returned.
    if (found && (found->major != version->major || found->minor != version->minor)) {
      return failure("the python folder holds both " + found->dll + " and " + version->dll +
                     ": which interpreter it is cannot be told");
    }
    found = version;
  }
  return found;
}

std::string entry_folder_line(std::string_view entry_script) {
  std::string folder(entry_script);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  std::size_t slash = folder.rfind('/');
  folder.resize(slash == std::string::npos ? 0 : slash);
  // Paths in a ._pth file are relative to the python folder.
  std::string line(folder.empty() ? ".." : "../" + folder);
  const std::string python = fold_case(layout::kPython);
  // The slash is added because kPython ends with one. It also keeps "pythonic" out of the next
  // branch, since its first seven characters are "pythoni" and not "python/". For "python/app"
  // that branch leaves "app".
  if (fold_case(folder + "/") == python) line = std::string(1, '.');
  else if (fold_case(folder.substr(0, python.size())) == python) line = folder.substr(python.size());
  std::replace(line.begin(), line.end(), '/', '\\');
  return line;
}

std::string extended_pth(std::string_view text, const std::vector<std::string>& lines) {
  std::set<std::string> present;
  for (std::size_t start = 0; start < text.size();) {
    // Without a final newline find returns npos, which min brings back to the text's size, so the
    // last line is still read and the loop ends.
    std::size_t end = std::min(text.find('\n', start), text.size());
    present.insert(pth_line_key(text.substr(start, end - start)));
    start = end + 1;
  }
  // A single CRLF anywhere in the text makes all added lines end in CRLF.
  std::string_view line_end = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string out(text);
  for (const std::string& line : lines) {
    // The insert both tests and records, so a line given twice in lines is added only once.
    if (!present.insert(pth_line_key(line)).second) continue;
    // Without this, a file ending in "." with no newline would get "...\app" as one line. An empty
    // text gets no blank line at its start.
    if (!out.empty() && out.back() != '\n') out += line_end;
    out += line;
    out += line_end;
  }
  return out;
}

// Works in two passes: the first looks at all entries to decide which lines are needed, the second
// rewrites the ._pth files. A failed read returns at once and leaves those already rewritten as
// they are.
Outcome<void> extend_pth_files(std::vector<PlannedEntry>& entries, std::string_view entry_script) {
  const std::string site_packages = fold_case(layout::kSitePackages);
  bool installed = false, path_files = false;
  for (const PlannedEntry& entry : entries) {
    std::string path = entry.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    path = fold_case(path);
    if (!path.starts_with(site_packages)) continue;
    installed = true;
    std::string_view name = std::string_view(path).substr(site_packages.size());
    // Only a name with no further slash counts, because site does not look for .pth files in
    // subfolders.
    path_files = path_files || (name.find('/') == std::string_view::npos && name.ends_with(".PTH"));
  }
  std::vector<std::string> lines = {entry_folder_line(entry_script)};
  if (installed) lines.push_back(layout::site_packages_pth_line());
  // Only the site module runs the .pth files that packages put into site-packages (pywin32's
  // adds its win32 folders to sys.path, setuptools' its distutils shim): without it they would
  // install and then fail to import.
  if (path_files) lines.push_back("import site");
  for (PlannedEntry& entry : entries) {
    auto name = top_level_name(entry.path);
    if (!name || !fold_case(*name).ends_with("._PTH")) continue;
    auto original = read_content(entry);
    if (!original) return std::unexpected(original.error());
    std::string text = extended_pth(std::string(original->begin(), original->end()), lines);
    // Held by a shared pointer so that the function below owns the bytes after this loop ends, and
    // copies of that function share one buffer.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    // Set together with content, as the size of the original text no longer fits once lines are
    // added.
    entry.size = bytes->size();
    entry.content = [bytes]() -> Outcome<std::vector<std::uint8_t>> { return *bytes; };
  }
  return {};
}

}  // namespace kovra::pack
