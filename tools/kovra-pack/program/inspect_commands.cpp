// list, verify and extract walk the entries with the launcher's reader and checks, so a package
// that passes here is one the launcher unpacks.
#include "program/inspect_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <system_error>

#include "launcher/launcher_text.h"
#include "launcher/names.h"
#include "launcher/package_file.h"
#include "package/fingerprint.h"
#include "package/package_rules.h"
#include "plan/dependency_step.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "python-dist/distribution_metadata.h"
#include "python-inputs/module_archive.h"
#include "report/error_text.h"
#include "sbom/cyclonedx.h"
#include "zip/zip_reader.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

using EntryVisitor = std::function<Outcome<void>(std::uint32_t index, const PackageEntry& entry)>;

// Entries are counted from 0 in the code and from 1 in messages, so index 0 reads as "entry 1".
std::string entry_label(std::uint32_t index, std::string_view path) {
  return "entry " + std::to_string(index + 1) + " (" + in_quotes(path) + ")";
}

// Reads the entries in order; a damaged record ends the walk with the launcher's text. Gives
// where the last record ends.
Outcome<PayloadCursor> for_each_entry(OpenedPackage& opened, const fs::path& file, const EntryVisitor& visit) {
  LoadedPackage& package = opened.package;
  // The walk moves a copy of the cursor, so the opened package still points at its first entry and
  // can be walked again, as run_extract does.
  PayloadCursor cursor = package.cursor;
  for (std::uint32_t index = 0; index < package.entry_count; ++index) {
    auto entry = read_next_entry(package.payload.bytes(), cursor);
    if (!entry) {
      // A record that does not read has no path to show, so the message gives its number alone and
      // not entry_label.
      return failure(shown_path(file) + ": entry " + std::to_string(index + 1) + ": " + launcher_error_text(entry.error()));
    }
    auto visited = visit(index, *entry);
    if (!visited) {
      // Visitors name the entry and this adds the file in front. The rest of the error object is
      // passed on unchanged.
      visited.error().message = shown_path(file) + ": " + visited.error().message;
      return std::unexpected(visited.error());
    }
  }
  return cursor;
}

const std::string settings_damaged =
    "the program's settings do not match their check value (" + std::string(texts::kPayloadCorrupted) + ")";

std::string fingerprint_line(const Fingerprint& fingerprint) {
  return std::string(kFingerprintAlgorithm) + ":" + fingerprint_text(fingerprint);
}

// The payload through its last record against the fingerprint in the program's settings; a
// program without one passes. `end` is where the walk ended.
Outcome<void> check_fingerprint(const OpenedPackage& opened, PayloadCursor end, const fs::path& file) {
  // This comes before the fingerprint is looked at, because settings that fail their own check
  // cannot vouch for the value they hold, nor for its absence.
  if (opened.settings.damaged) return failure(shown_path(file) + ": damaged: " + settings_damaged);
  const auto& expected = opened.settings.fingerprint;
  if (!expected) return {};
  // Hashes from the payload's first byte up to the end of the last record, so anything after the
  // records has no part in the comparison. That is why a full walk has to succeed first: it
  // supplies the length.
  Fingerprint found = fingerprint_of(opened.package.payload.bytes().first(static_cast<std::size_t>(end)));
  if (found == *expected) return {};
  return failure(shown_path(file) + ": damaged: the payload's fingerprint is " + fingerprint_line(found) +
                 ", the program's settings give " + fingerprint_line(*expected));
}

// The stored bill of materials names exactly the distributions whose METADATA the package holds
// (as purls); "" for a program without one, else the words for verify's line.
Outcome<std::string> check_bill_of_materials(const OpenedPackage& opened, const std::set<std::string>& held,
                                             const fs::path& file) {
  if (!opened.bill_of_materials) return std::string();
  std::set<std::string> named;
  for (std::string& purl : sbom::purls_in(*opened.bill_of_materials)) {
    // Purls of other kinds are passed over, since the comparison is with installed Python
    // distributions alone.
    if (purl.starts_with("pkg:pypi/")) named.insert(std::move(purl));
  }
  // The sets are compared in both directions to tell a distribution the document omits from one it
  // names without cause. The first difference in sorted order is reported.
  for (const std::string& purl : held) {
    if (!named.contains(purl)) {
      return failure(shown_path(file) + ": its bill of materials does not name " + purl + ", which the package holds");
    }
  }
  for (const std::string& purl : named) {
    if (!held.contains(purl)) {
      return failure(shown_path(file) + ": its bill of materials names " + purl + ", which the package does not hold");
    }
  }
  // Begins with a comma because run_verify sets it into the middle of its result line; the empty
  // string for a program without a document then leaves no gap.
  return ", its bill of materials names the " + std::to_string(held.size()) + " distributions it holds";
}

// What list shows of the settings, for a program that carries them.
std::string settings_lines(const ProgramSettings& settings) {
  // Damaged settings are shown as a line and not returned as an error, so list still works on such
  // a program, while verify and extract refuse it in check_fingerprint.
  if (!settings.present) return "";
  if (settings.damaged) return "settings:     damaged: " + settings_damaged + "\n";
  return "fingerprint:  " + (settings.fingerprint ? fingerprint_line(*settings.fingerprint) : std::string("none")) + "\n" +
         "interpreter dll: " + (settings.interpreter_dll.empty() ? std::string("none") : settings.interpreter_dll) +
         "\n" + "keep old versions: " + (settings.keep_old_versions ? "yes" : "no") + "\n" +
         "messages:     " + (settings.messages.empty() ? std::string("az (not set)") : settings.messages) + "\n";
}

// The checks the launcher makes before it writes an entry: the path rules, and no NUL.
Outcome<void> check_entry_for_launcher(std::uint32_t index, const PackageEntry& entry) {
  auto checked = check_entry_path(entry.path);
  if (!checked) return failure(entry_label(index, entry.path) + ": " + launcher_error_text(checked.error()));
  // A std::string can carry a NUL that a C-style file call would take as the end of the path, so
  // the file written could have a shorter name than the one checked.
  if (entry.path.find('\0') != std::string::npos) {
    return failure(entry_label(index, entry.path) + ": " + std::string(texts::kNulInPath));
  }
  return {};
}

std::string size_line(std::uint64_t content, std::uint64_t stored, std::string_view form, std::string_view path) {
  // The longest possible text fits: two 64-bit numbers of up to 20 digits, a ten-character form
  // such as "compressed" and five spaces make 55 characters and the terminator. The path has no
  // such bound and is appended outside the buffer.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%12" PRIu64 " %12" PRIu64 "  %-10s  ", content, stored,
                std::string(form).c_str());
  return std::string(numbers) + std::string(path) + "\n";
}

// The folder below which an entry is written: pieces split at either separator, "." skipped.
fs::path local_path(const fs::path& folder, std::string_view entry_path) {
  // Only "." is dropped here and no other piece is judged, so the path must have passed
  // check_entry_for_launcher before it comes to this function. "app\.\main.py" below "out" becomes
  // out/app/main.py.
  fs::path out = folder;
  std::size_t start = 0;
  while (start <= entry_path.size()) {
    std::size_t end = entry_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entry_path.size();
    std::string_view piece = entry_path.substr(start, end - start);
    if (piece != ".") out /= path_from_utf8(piece);
    // When the last piece ends at the end of the text, this moves start one past the size, which
    // is what ends the loop.
    start = end + 1;
  }
  return out;
}

// Paths as list shows them: "/" between pieces on every platform, whichever separator the
// package holds (the entry script is stored with backslashes, as Windows writes paths).
std::string shown_package_path(std::string_view path) {
  std::string shown(path);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

}  // namespace

// Shows what the package says of itself without comparing the fingerprint. Lines are printed as
// the walk goes, so for a package with a damaged record the header and the entries before it
// appear before the error is returned.
Outcome<void> run_list(const ListOptions& options, const Console& console) {
  fs::path file = path_from_utf8(options.file);
  auto opened = open_package(file);
  if (!opened) return std::unexpected(opened.error());
  const LoadedPackage& package = opened->package;
  console.out("name:         " + package.app_name + "\n" + "version:      " + package.app_version + "\n" +
              "entry script: " + shown_package_path(package.entry_script) + "\n" + settings_lines(opened->settings) +
              "entries:      " +
              std::to_string(package.entry_count) + "\n" +
              "     content       stored  form        path\n");
  auto walked = for_each_entry(*opened, file, [&](std::uint32_t index, const PackageEntry& entry) -> Outcome<void> {
    // The form is derived from the sizes: an entry whose stored size equals its content size is
    // shown as "stored", any other as "compressed".
    bool stored = entry.content_size == entry.stored_size;
    console.out(size_line(entry.content_size, entry.stored_size, stored ? "stored" : "compressed",
                          shown_package_path(entry.path)));
    // Compared in the form with "/" so that the module archive is recognised whichever separator
    // its entry was stored with.
    if (shown_package_path(entry.path) != kModuleArchivePath) return {};
    // The modules it serves, at the paths they have in the application folder.
    auto decoded = decode_entry(entry);
    if (!decoded) return failure(entry_label(index, entry.path) + ": " + launcher_error_text(decoded.error()));
    auto members = zip::read_zip_directory(*decoded);
    if (!members) return failure(entry_label(index, entry.path) + ": the module archive does not read: " + members.error().message);
    // These lines are extra detail under the archive's own entry, so the listing can have more
    // lines than the entry count in the header says.
    for (const zip::ZipMember& member : *members) {
      console.out(size_line(member.size, member.compressed_size, "archived", member.name));
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return {};
}

// Runs from the outside in: the name and version, then one walk that checks and decodes each entry
// while collecting path keys and distributions, and after it the checks that need the whole walk.
// The first failure ends the command, so the "ok" line is printed once all of them have passed.
Outcome<void> run_verify(const VerifyOptions& options, const Console& console) {
  fs::path file = path_from_utf8(options.file);
  auto opened = open_package(file);
  if (!opened) return std::unexpected(opened.error());
  const LoadedPackage& package = opened->package;
  auto named = check_application_name(package.app_name, package.app_version);
  if (!named) return failure(shown_path(file) + ": name and version: " + launcher_error_text(named.error()));
  std::uint64_t content = 0;
  std::uint64_t stored = 0;
  std::set<std::string> keys;
  std::set<std::string> distributions;  // as purls, from each .dist-info's METADATA
  auto walked = for_each_entry(*opened, file, [&](std::uint32_t index, const PackageEntry& entry) -> Outcome<void> {
    // The path is checked before the entry is decoded, so a forbidden path is reported even when
    // the content is damaged as well.
    auto checked = check_entry_for_launcher(index, entry);
    if (!checked) return checked;
    auto decoded = decode_entry(entry);
    if (!decoded) return failure(entry_label(index, entry.path) + ": " + launcher_error_text(decoded.error()));
    if (is_packed_metadata(entry.path)) {
      auto metadata = python::parse_metadata(std::string(decoded->begin(), decoded->end()));
      // METADATA that does not parse is no error at this point; it adds no purl, so a bill of
      // materials naming that distribution fails later as one the package does not hold.
      if (metadata) distributions.insert(sbom::pypi_purl(metadata->name, metadata->version));
    }
    content += decoded->size();
    stored += entry.stored_size;
    // Keys and not raw paths are kept, and the entry script is turned into a key in the same way
    // below, so that both sides are compared by the same path rules.
    keys.insert(windows_path_key(entry.path));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  // The walk's result is the end of the last record, the limit up to which the fingerprint is
  // taken.
  auto intact = check_fingerprint(*opened, *walked, file);
  if (!intact) return intact;
  if (!keys.contains(windows_path_key(package.entry_script))) {
    return failure(shown_path(file) + ": entry script " + in_quotes(package.entry_script) + " is not in the package");
  }
  auto bill = check_bill_of_materials(*opened, distributions, file);
  if (!bill) return std::unexpected(bill.error());
  std::string fingerprint;
  // "matches" needs no comparison here: check_fingerprint has already returned an error for a
  // value that differs.
  if (opened->settings.fingerprint) fingerprint = ", fingerprint " + fingerprint_line(*opened->settings.fingerprint) + " matches";
  if (opened->settings.checked) fingerprint += ", settings check matches";
  std::string signature;
  if (opened->end.is_signed()) {
    signature = ", signed (certificate table of " + std::to_string(opened->end.certificate_size) + " bytes)";
  }
  console.out("kovra-pack: " + shown_path(file) + ": ok, " + std::to_string(package.entry_count) + " entries, " +
              std::to_string(content) + " bytes of content in " + std::to_string(stored) + " stored bytes" +
              fingerprint + *bill + signature + "\n");
  // The package is checked, not who made it: a signature is another tool's business.
  if (opened->end.is_signed()) {
    console.out("kovra-pack: the signature is not checked here; check it with osslsigncode verify -in " +
                shown_path(file) + " or signtool verify /pa " + shown_path(file) + "\n");
  }
  return {};
}

// Gives out the stored document exactly as the program carries it, on the console or into a file,
// and does not compare it with the entries; run_verify does that.
Outcome<void> run_sbom(const SbomOptions& options, const Console& console) {
  fs::path file = path_from_utf8(options.file);
  auto opened = open_package(file);
  if (!opened) return std::unexpected(opened.error());
  if (!opened->bill_of_materials) {
    return failure(shown_path(file) + ": the program carries no bill of materials (it was built before kovra-pack "
                   "stored one, or onto a launcher without resources)");
  }
  const std::string& document = *opened->bill_of_materials;
  if (!options.output) {
    console.out(document);
    return {};
  }
  const fs::path output = path_from_utf8(*options.output);
  // Identities are compared and not path texts, so the program is recognised under another
  // spelling of its path too. The test of program itself matters: if neither file gave an
  // identity, two empty results would compare equal and the output would be refused wrongly.
  const auto program = file_identity(file);
  if (program && file_identity(output) == program) {
    return failure("--output " + shown_path(output) + " is the program itself, which writing it would destroy");
  }
  // Its folder made, as build --sbom makes it.
  std::error_code error;
  // A bare file name has an empty parent path, for which there is no folder to make; error then
  // keeps its initial success value and the check below passes.
  if (!output.parent_path().empty()) fs::create_directories(output.parent_path(), error);
  if (error) return failure("cannot make the folder of --output " + shown_path(output) + ": " + error.message());
  auto written = write_whole_file(output, std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
  if (!written) return std::unexpected(written.error());
  return {};
}

Outcome<void> run_extract(const ExtractOptions& options, const Console& console) {
  fs::path file = path_from_utf8(options.file);
  fs::path folder = path_from_utf8(options.folder);
  std::error_code error;
  // Only into a fresh folder: nothing already there (a link, say) can redirect a write.
  if (fs::exists(fs::symlink_status(folder, error))) {
    // symlink_status does not follow links, so a link to an empty folder is refused as well.
    // is_empty gives false when the folder cannot be read, which leads to the same refusal.
    if (!fs::is_directory(fs::symlink_status(folder, error)) || !fs::is_empty(folder, error)) {
      return failure("extract folder " + shown_path(folder) + " must be missing or an empty folder");
    }
  }
  auto opened = open_package(file);
  if (!opened) return std::unexpected(opened.error());
  // A damaged package is refused before anything is written.
  auto end = for_each_entry(*opened, file, [](std::uint32_t, const PackageEntry&) -> Outcome<void> { return {}; });
  if (!end) return std::unexpected(end.error());
  // The fingerprint needs the end of the records, so the package is first walked with a visitor
  // that does nothing, and again below to write the files.
  auto intact = check_fingerprint(*opened, *end, file);
  if (!intact) return intact;
  fs::create_directories(folder, error);
  if (error) return failure(shown_path(folder) + ": " + error.message());
  std::size_t files = 0;
  auto walked = for_each_entry(*opened, file, [&](std::uint32_t index, const PackageEntry& entry) -> Outcome<void> {
    // This must stay ahead of local_path, which turns the entry's path into a place on disk
    // without judging it.
    auto checked = check_entry_for_launcher(index, entry);
    if (!checked) return checked;
    auto decoded = decode_entry(entry);
    if (!decoded) return failure(entry_label(index, entry.path) + ": " + launcher_error_text(decoded.error()));
    fs::path target = local_path(folder, entry.path);
    std::error_code made;
    // Entries need not be preceded by one for their folder, so the parents are made for each file.
    // Folders that exist already are no error.
    fs::create_directories(target.parent_path(), made);
    if (made) return failure(entry_label(index, entry.path) + ": " + shown_path(target.parent_path()) + ": " + made.message());
    auto written = write_whole_file(target, *decoded);
    if (!written) return failure(entry_label(index, entry.path) + ": " + written.error().message);
    // Counted after the write has succeeded, so the closing message gives the files really
    // written.
    ++files;
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  console.out("kovra-pack: extracted " + std::to_string(files) + " files into " + shown_path(folder) + "\n");
  return {};
}

}  // namespace kovra::pack
