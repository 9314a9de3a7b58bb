// The module archive: which files go into it, the zip it is, and the bootstrap that serves it.
#include "python-inputs/module_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "package-writer/package_writer.h"
#include "platform/case_folding.h"
#include "python-dist/requirement.h"

namespace kovra::pack {
namespace {

constexpr char kBootstrap[] =
#include "module_archive_bootstrap.inc"
    ;
constexpr char kCompileScript[] =
#include "module_archive_compile.inc"
    ;

constexpr std::string_view kSitePackages = "python/Lib/site-packages/";
constexpr std::uint32_t kArchiveCommentSize = 14;  // "kovra " and eight hex digits

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  // Other than ASCII, a name may or may not be one to Python: such files stay real.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool starts_with_folded(std::string_view path, std::string_view prefix) {
  return path.size() >= prefix.size() && fold_case(path.substr(0, prefix.size())) == fold_case(prefix);
}

// The folder sys.path holds the module under ("python/Lib/site-packages/" or the entry
// script's folder with a slash), or nothing when import would not look there.
std::optional<std::size_t> import_root(std::string_view path, std::string_view entry_script) {
  if (starts_with_folded(path, kSitePackages)) return kSitePackages.size();
  if (starts_with_folded(path, "python/")) return std::nullopt;
  std::size_t slash = entry_script.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : entry_script.substr(0, slash + 1);
  if (!starts_with_folded(path, folder)) return std::nullopt;
  return folder.size();
}

// The top-level package or module a path below its import root belongs to: "pip" for
// "pip/_internal/main.py", "six" for "six.py".
std::string top_level(std::string_view relative) {
  std::string_view first = relative.substr(0, relative.find('/'));
  if (first.size() == relative.size() && first.ends_with(".py")) first.remove_suffix(3);
  return std::string(first);
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The RECORD of every installed distribution: its normalised name and the package paths it lists.
Outcome<std::map<std::string, std::set<std::string>>> distribution_files(const std::vector<PlannedEntry>& entries) {
  std::map<std::string, std::set<std::string>> files;
  for (const PlannedEntry& entry : entries) {
    if (!starts_with_folded(entry.path, kSitePackages) || !fold_case(entry.path).ends_with(".DIST-INFO/RECORD")) continue;
    std::string_view folder = std::string_view(entry.path).substr(kSitePackages.size());
    folder = folder.substr(0, folder.find('/'));
    auto record = read_content(entry);
    if (!record) return std::unexpected(record.error());
    std::set<std::string>& listed = files[python::normalized_name(folder.substr(0, folder.find('-')))];
    std::string_view text(reinterpret_cast<const char*>(record->data()), record->size());
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = std::min(text.find('\n', start), text.size());
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      // path,hash,size; a path holding a comma is quoted, as the csv module writes it.
      std::string path;
      if (line.starts_with('"')) {
        for (std::size_t i = 1; i < line.size() && !(line[i] == '"' && (i + 1 == line.size() || line[i + 1] != '"')); ++i) {
          path.push_back(line[i]);
          if (line[i] == '"') ++i;
        }
      } else {
        path = line.substr(0, line.find(','));
      }
      if (!path.empty()) listed.insert(fold_case(std::string(kSitePackages) + path));
    }
  }
  return files;
}

// The package paths --unpacked NAME keeps: a distribution's files and the modules of a
// top-level package of that name, wherever they are; a name that is neither is refused.
Outcome<std::set<std::string>> kept_paths(const std::vector<PlannedEntry>& entries, std::string_view entry_script,
                                          const std::vector<std::string>& names) {
  std::set<std::string> kept;
  if (names.empty()) return kept;
  auto distributions = distribution_files(entries);
  if (!distributions) return std::unexpected(distributions.error());
  for (const std::string& name : names) {
    bool known = false;
    if (auto listed = distributions->find(python::normalized_name(name)); listed != distributions->end()) {
      kept.insert(listed->second.begin(), listed->second.end());
      known = true;
    }
    for (const PlannedEntry& entry : entries) {
      auto root = import_root(entry.path, entry_script);
      if (root && top_level(std::string_view(entry.path).substr(*root)) == name) {
        kept.insert(fold_case(entry.path));
        known = true;
      }
    }
    if (!known) {
      return usage_error("option --unpacked: no packed distribution or top-level package is named " + in_quotes(name));
    }
  }
  return kept;
}

// Whether every ._pth file at the top of the python folder imports site, which runs the .pth
// file that installs the archive's finder.
Outcome<bool> pth_files_run_site(const std::vector<PlannedEntry>& entries) {
  for (const PlannedEntry& entry : entries) {
    std::string folded = fold_case(entry.path);
    if (!folded.starts_with("PYTHON/") || !folded.ends_with("._PTH") || folded.find('/', 7) != std::string::npos) continue;
    auto content = read_content(entry);
    if (!content) return std::unexpected(content.error());
    std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    bool imports_site = false;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = std::min(text.find('\n', start), text.size());
      std::string_view line = text.substr(start, end - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      imports_site = imports_site || line == "import site";
      start = end + 1;
    }
    if (!imports_site) return false;
  }
  return true;
}

PlannedEntry generated_entry(std::string path, std::string_view text) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
  std::filesystem::path source(path);
  return PlannedEntry{std::move(path), std::move(source), bytes->size(),
                      [bytes]() -> Outcome<std::vector<std::uint8_t>> { return *bytes; }};
}

}  // namespace

bool is_archived_module(std::string_view path, std::string_view entry_script) {
  // The entry script as given: perhaps with Windows separators, in another letter case.
  std::string entry(entry_script);
  std::replace(entry.begin(), entry.end(), '\\', '/');
  auto root = import_root(path, entry);
  if (!root || fold_case(path) == fold_case(entry) || !path.ends_with(".py")) return false;
  std::string_view relative = path.substr(*root);
  if (relative.starts_with("_kovra_modules.")) return false;
  for (std::size_t start = 0;;) {
    std::size_t slash = relative.find('/', start);
    std::string_view name = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) return is_identifier(name.substr(0, name.size() - 3));
    if (!is_identifier(name)) return false;
    start = slash + 1;
  }
}

Outcome<std::string> archive_modules(std::vector<PlannedEntry>& entries, std::string_view entry_script,
                                     const ModuleLayout& layout) {
  // The bootstrap stands on the import system of 3.8 and later.
  if (layout.python_minor < 8) return std::string();
  // Asked for, the layout needs no note.
  if (layout.unpacked) return std::string();
  if (layout.keep_pth) {
    auto runs_site = pth_files_run_site(entries);
    if (!runs_site) return std::unexpected(runs_site.error());
    if (!*runs_site) {
      return std::string(
          "layout: every file unpacked: the ._pth file packed unchanged does not import site, which serves the module "
          "archive");
    }
  }
  std::string script(entry_script);
  std::replace(script.begin(), script.end(), '\\', '/');
  auto kept = kept_paths(entries, script, layout.kept);
  if (!kept) return std::unexpected(kept.error());
  std::vector<PlannedEntry> archived, rest;
  for (PlannedEntry& entry : entries) {
    bool in = is_archived_module(entry.path, entry_script) && !kept->contains(fold_case(entry.path));
    (in ? archived : rest).push_back(std::move(entry));
  }
  if (archived.empty() || archived.size() > 0xFFFF) {
    entries = std::move(rest);
    entries.insert(entries.end(), std::make_move_iterator(archived.begin()), std::make_move_iterator(archived.end()));
    std::sort(entries.begin(), entries.end(), [](const PlannedEntry& a, const PlannedEntry& b) { return a.path < b.path; });
    return std::string(archived.empty() ? "" : "layout: every file unpacked: more modules than one archive holds");
  }
  std::uint64_t size = 0;
  for (const PlannedEntry& entry : archived) size += entry.size;
  const std::size_t count = archived.size();
  auto members = std::make_shared<const std::vector<PlannedEntry>>(std::move(archived));
  PlannedEntry archive{kModuleArchivePath, std::filesystem::path(kModuleArchivePath), size, {}};
  archive.content = [members, level = layout.level]() -> Outcome<std::vector<std::uint8_t>> {
    std::vector<ArchiveMember> read;
    read.reserve(members->size());
    for (const PlannedEntry& member : *members) {
      auto content = read_content(member);
      if (!content) return std::unexpected(content.error());
      read.push_back(ArchiveMember{member.path, std::move(*content)});
    }
    return write_zip(read, level);
  };
  entries = std::move(rest);
  entries.push_back(std::move(archive));
  entries.push_back(generated_entry(kModuleBootstrapPath, kBootstrap));
  entries.push_back(generated_entry(kModuleStartPath, "import _kovra_modules\n"));
  std::sort(entries.begin(), entries.end(), [](const PlannedEntry& a, const PlannedEntry& b) { return a.path < b.path; });
  return "layout: " + std::to_string(count) + (count == 1 ? " module" : " modules") + " served from " + kModuleArchivePath +
         " (--unpacked keeps them as files)";
}

std::vector<std::uint8_t> write_zip(std::span<const ArchiveMember> members, int level) {
  constexpr std::uint32_t kDosDate = (1 << 5) | 1;  // 1980-01-01, the earliest a zip can say
  std::vector<std::uint8_t> out, directory;
  for (const ArchiveMember& member : members) {
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, member.content.data(), static_cast<uInt>(member.content.size())));
    std::vector<std::uint8_t> deflated = writer::deflate_raw(member.content, level);
    const bool stored = deflated.size() >= member.content.size();
    const std::vector<std::uint8_t>& data = stored ? member.content : deflated;
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    auto common = [&](std::vector<std::uint8_t>& to) {
      put16(to, 20);       // version needed: 2.0
      put16(to, 1 << 11);  // the name is UTF-8
      put16(to, stored ? 0 : 8);
      put16(to, 0);
      put16(to, kDosDate);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(data.size()));
      put32(to, static_cast<std::uint32_t>(member.content.size()));
      put16(to, static_cast<std::uint32_t>(member.name.size()));
      put16(to, 0);
    };
    put32(out, 0x04034b50);
    common(out);
    out.insert(out.end(), member.name.begin(), member.name.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(directory, 0x02014b50);
    put16(directory, 20);
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory.insert(directory.end(), member.name.begin(), member.name.end());
  }
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  // The comment holds a check value of everything before it: the bootstrap knows the archive by
  // its size and its end record, since unpacking gives the file a new time.
  const std::uint32_t check = static_cast<std::uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size())));
  char comment[16];
  std::snprintf(comment, sizeof comment, "kovra %08x", static_cast<unsigned>(check));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, kArchiveCommentSize);
  out.insert(out.end(), comment, comment + kArchiveCommentSize);
  return out;
}

std::string_view module_bootstrap_source() { return kBootstrap; }
std::string_view module_compile_source() { return kCompileScript; }

}  // namespace kovra::pack
