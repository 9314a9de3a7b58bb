// The record's bytes and the rule for what counts as this build.
#include "cache/application_record.h"

#include <cstring>

#include "base/unicode.h"
#include "cache/path.h"

namespace kovra {
namespace {

constexpr std::uint32_t kHasFingerprint = 1;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_string(std::vector<std::uint8_t>& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> encode_application_record(const ApplicationRecord& record) {
  std::vector<std::uint8_t> out(kRecordMagic.begin(), kRecordMagic.end());
  put_u32(out, record.fingerprint ? kHasFingerprint : 0);
  if (record.fingerprint) out.insert(out.end(), record.fingerprint->bytes.begin(), record.fingerprint->bytes.end());
  put_string(out, record.app_name);
  put_string(out, record.app_version);
  return out;
}

std::optional<ApplicationRecord> decode_application_record(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kFixed = 12;
  if (bytes.size() < kFixed || std::memcmp(bytes.data(), kRecordMagic.data(), kRecordMagic.size()) != 0) {
    return std::nullopt;
  }
  std::uint32_t flags = 0;
  for (int i = 3; i >= 0; --i) flags = (flags << 8) | bytes[8 + i];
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

}  // namespace kovra
