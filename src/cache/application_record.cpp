// The record's bytes and the rule for what counts as this build.
#include "cache/application_record.h"

#include <cstring>

#include "base/unicode.h"
#include "cache/path.h"
#include "package/package_layout.h"

namespace kovra {
namespace {

constexpr std::uint32_t kHasFingerprint = 1;
constexpr std::uint32_t kHasStartSizes = 2;

// Low byte first whatever the machine's own order: 4 is written as 04 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_string(std::vector<std::uint8_t>& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

std::uint64_t get_le(std::span<const std::uint8_t> bytes, PayloadCursor at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[static_cast<std::size_t>(at) + i];
  return value;
}

}  // namespace

std::vector<std::uint8_t> encode_application_record(const ApplicationRecord& record) {
  std::vector<std::uint8_t> out(kRecordMagic.begin(), kRecordMagic.end());
  put_u32(out, (record.fingerprint ? kHasFingerprint : 0) | (record.start_sizes.empty() ? 0 : kHasStartSizes));
  if (record.fingerprint) out.insert(out.end(), record.fingerprint->bytes.begin(), record.fingerprint->bytes.end());
  put_string(out, record.app_name);
  put_string(out, record.app_version);
  if (!record.start_sizes.empty()) {
    put_u32(out, static_cast<std::uint32_t>(record.start_sizes.size()));
    for (std::uint64_t size : record.start_sizes) {
      put_u32(out, static_cast<std::uint32_t>(size));
      put_u32(out, static_cast<std::uint32_t>(size >> 32));
    }
  }
  return out;
}

std::optional<ApplicationRecord> decode_application_record(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kFixed = 12;
  if (bytes.size() < kFixed || std::memcmp(bytes.data(), kRecordMagic.data(), kRecordMagic.size()) != 0) {
    return std::nullopt;
  }
  const auto flags = static_cast<std::uint32_t>(get_le(bytes, 8, 4));
  ApplicationRecord record;
  PayloadCursor cursor = kFixed;
  if (flags & kHasFingerprint) {
    Fingerprint fingerprint;
    if (bytes.size() - cursor < fingerprint.bytes.size()) return std::nullopt;
    std::memcpy(fingerprint.bytes.data(), bytes.data() + cursor, fingerprint.bytes.size());
    record.fingerprint = fingerprint;
    cursor += fingerprint.bytes.size();
  }
  // The strings are read as the package's own are.
  auto name = read_string(bytes, cursor);
  if (!name) return std::nullopt;
  auto version = read_string(bytes, cursor);
  if (!version) return std::nullopt;
  record.app_name = std::move(*name);
  record.app_version = std::move(*version);
  if (flags & kHasStartSizes) {
    if (bytes.size() - cursor < 4) return std::nullopt;
    const std::uint64_t count = get_le(bytes, cursor, 4);
    cursor += 4;
    if (count == 0 || (bytes.size() - cursor) / 8 < count) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i, cursor += 8) record.start_sizes.push_back(get_le(bytes, cursor, 8));
  }
  return record;
}

FolderExpectation folder_expectation(const ProgramSettings& settings, const LoadedPackage& package,
                                     std::u16string_view interpreter_name) {
  FolderExpectation expectation;
  if (!settings.present) return expectation;
  expectation.record = ApplicationRecord{settings.fingerprint, package.app_name, package.app_version};
  expectation.start_files.push_back(path_join(u"python", interpreter_name));
  if (!settings.interpreter_dll.empty()) {
    expectation.start_files.push_back(path_join(u"python", utf8_to_utf16(settings.interpreter_dll)));
  }
  expectation.start_files.push_back(utf8_to_utf16(package.entry_script));
  // The interpreter and its DLL are guarded files; the entry script only when kovra-pack wrote it.
  const std::size_t last = expectation.start_files.size() - 1;
  expectation.sized = (1u << last) - 1;
  if (is_guarded_entry(package.entry_script, package.entry_script)) expectation.sized |= 1u << last;
  return expectation;
}

bool names_this_build(const std::optional<ApplicationRecord>& found, const FolderExpectation& expectation) {
  if (!expectation.record) return true;
  if (!found) return false;
  const ApplicationRecord& wanted = *expectation.record;
  if (found->app_name != wanted.app_name || found->app_version != wanted.app_version) return false;
  return !wanted.fingerprint || found->fingerprint == wanted.fingerprint;
}

bool names_version_folder(std::u16string_view folder_name, std::u16string_view app_name) {
  return folder_name.size() > app_name.size() && folder_name.starts_with(app_name) &&
         folder_name[app_name.size()] == u'-' && folder_name.find(u'-', app_name.size() + 1) == std::u16string_view::npos;
}

namespace {

// ASCII letters in either case, and either separator, compare the same: the names here are
// ASCII, and Windows compares names without regard to case.
char folded(char c) {
  if (c == '\\') return '/';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

bool ends_with_name(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && same_name(text.substr(text.size() - tail.size()), tail);
}

bool has_separator(std::string_view path) { return path.find_first_of("/\\") != std::string_view::npos; }

}  // namespace

bool is_guarded_entry(std::string_view entry_path, std::string_view entry_script) {
  constexpr std::size_t kPythonLength = package_layout::kPython.size();
  if (entry_path.size() > kPythonLength && same_name(entry_path.substr(0, kPythonLength), package_layout::kPython) &&
      !has_separator(entry_path.substr(kPythonLength))) {
    for (std::string_view kind : {".exe", ".dll", ".pyd", ".zip", "._pth"}) {
      if (ends_with_name(entry_path, kind)) return true;
    }
    return false;
  }
  for (std::string_view generated : {package_layout::kModuleArchivePath, package_layout::kModuleBootstrapPath,
                                     package_layout::kModuleStartPath}) {
    if (same_name(entry_path, generated)) return true;
  }
  return !has_separator(entry_script) && ends_with_name(entry_script, "-script.py") && same_name(entry_path, entry_script);
}

}  // namespace kovra
