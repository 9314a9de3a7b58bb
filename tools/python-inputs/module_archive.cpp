// The module archive: which files go into it, the zip it is, and the bootstrap that serves it.
#include "python-inputs/module_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "platform/case_folding.h"
#include "python-dist/requirement.h"
#include "zip/zip_format.h"
#include "zip/zip_writer.h"

namespace kovra::pack {
namespace {

constexpr char kBootstrap[] =
#include "module_archive_bootstrap.inc"
    ;
constexpr char kCompileScript[] =
#include "module_archive_compile.inc"
    ;

using layout::kSitePackages;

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
  if (starts_with_folded(path, layout::kPython)) return std::nullopt;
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
    const bool top = starts_with_folded(entry.path, layout::kPython) && folded.find('/', layout::kPython.size()) == std::string::npos;
    if (!top || !folded.ends_with("._PTH")) continue;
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

// The zip format's names the bootstrap reads the archive by, given the values of zip_format.h
// ahead of its own text, so that no offset is written twice.
std::string bootstrap_source() {
  using namespace zip::format;
  std::string out = "# The zip format's names, as the packer's zip_format.h gives them.\n";
  auto number = [&](std::string_view name, std::uint64_t value) {
    out += std::string(name) + " = " + std::to_string(value) + "\n";
  };
  auto signature = [&](std::string_view name, std::uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += std::string(name) + " = b'";
    for (std::size_t i = 0; i < kSignatureLength; ++i) {
      const unsigned byte = (value >> (8 * i)) & 0xFF;
      out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
    }
    out += "'\n";
  };
  signature("_LOCAL_SIGNATURE", kLocalSignature);
  signature("_CENTRAL_SIGNATURE", kCentralSignature);
  signature("_END_SIGNATURE", kEndSignature);
  number("_SIGNATURE_LENGTH", kSignatureLength);
  number("_STORED", kStored);
  number("_DEFLATED", kDeflated);
  number("_MOST_COMMENT_LENGTH", kMostCommentLength);
  number("_LOCAL_LENGTH", local::kLength);
  number("_LOCAL_NAME_LENGTH", local::kNameLength);
  number("_LOCAL_EXTRA_LENGTH", local::kExtraLength);
  number("_CENTRAL_LENGTH", central::kLength);
  number("_CENTRAL_METHOD", central::kMethod);
  number("_CENTRAL_CRC32", central::kCrc32);
  number("_CENTRAL_COMPRESSED_SIZE", central::kCompressedSize);
  number("_CENTRAL_SIZE", central::kSize);
  number("_CENTRAL_NAME_LENGTH", central::kNameLength);
  number("_CENTRAL_EXTRA_LENGTH", central::kExtraLength);
  number("_CENTRAL_COMMENT_LENGTH", central::kCommentLength);
  number("_CENTRAL_LOCAL_OFFSET", central::kLocalOffset);
  number("_END_LENGTH", end::kLength);
  number("_END_COUNT", end::kCount);
  number("_END_DIRECTORY_SIZE", end::kDirectorySize);
  number("_END_DIRECTORY_OFFSET", end::kDirectoryOffset);
  number("_END_COMMENT_LENGTH", end::kCommentLength);
  return out + kBootstrap;
}

// The CRC-32 of the archive's bytes before its end record, as that record's comment ("kovra"
// and eight hex digits): the bootstrap knows the archive by its size and its end record, since
// unpacking gives the file a new time.
void add_check_value(std::vector<std::uint8_t>& archive) {
  using namespace zip::format;
  const std::size_t end = archive.size() - end::kLength;
  const auto check = static_cast<unsigned>(crc32(0, archive.data(), static_cast<uInt>(end)));
  char comment[16];
  const int length = std::snprintf(comment, sizeof comment, "kovra %08x", check);
  archive[end + end::kCommentLength] = static_cast<std::uint8_t>(length);
  archive[end + end::kCommentLength + 1] = 0;
  archive.insert(archive.end(), comment, comment + length);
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
  std::uint64_t size = 0, name_bytes = 0;
  for (const PlannedEntry& entry : archived) {
    size += entry.size;
    name_bytes += entry.path.size();
  }
  if (archived.empty() || !zip::fits_without_zip64(archived.size(), name_bytes, size)) {
    entries = std::move(rest);
    entries.insert(entries.end(), std::make_move_iterator(archived.begin()), std::make_move_iterator(archived.end()));
    std::sort(entries.begin(), entries.end(), [](const PlannedEntry& a, const PlannedEntry& b) { return a.path < b.path; });
    return std::string(archived.empty() ? "" : "layout: every file unpacked: more modules than one archive holds");
  }
  const std::size_t count = archived.size();
  auto members = std::make_shared<const std::vector<PlannedEntry>>(std::move(archived));
  PlannedEntry archive{kModuleArchivePath, std::filesystem::path(kModuleArchivePath), size, {}};
  archive.content = [members, level = layout.level]() -> Outcome<std::vector<std::uint8_t>> {
    std::vector<zip::MemberContent> read;
    read.reserve(members->size());
    for (const PlannedEntry& member : *members) {
      auto content = read_content(member);
      if (!content) return std::unexpected(content.error());
      read.push_back(zip::MemberContent{member.path, std::move(*content)});
    }
    auto written = zip::write_zip(read, level);
    // Planned to fit; only files grown since can make it too large.
    if (!written) return failure(std::string(kModuleArchivePath) + ": the modules grew past what one archive holds");
    add_check_value(*written);
    return std::move(*written);
  };
  entries = std::move(rest);
  entries.push_back(std::move(archive));
  entries.push_back(generated_entry(kModuleBootstrapPath, module_bootstrap_source()));
  entries.push_back(generated_entry(kModuleStartPath, "import _kovra_modules\n"));
  std::sort(entries.begin(), entries.end(), [](const PlannedEntry& a, const PlannedEntry& b) { return a.path < b.path; });
  return "layout: " + std::to_string(count) + (count == 1 ? " module" : " modules") + " served from " + kModuleArchivePath +
         " (--unpacked keeps them as files)";
}

std::string_view module_bootstrap_source() {
  static const std::string source = bootstrap_source();
  return source;
}
std::string_view module_compile_source() { return kCompileScript; }

}  // namespace kovra::pack
