// The settings text: parsed by the launcher and kovra-pack alike, written by kovra-pack.
#include "package/program_settings.h"

#include "base/unicode.h"
#include "report/messages.h"

namespace kovra {
namespace {

IoError malformed() { return IoError::from_kind(ErrorKind::InvalidData); }

// A name the launcher joins onto the python folder: one piece, nothing Windows would refuse.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:<>\"|?*") == std::string_view::npos;
}

Result<void> take_setting(ProgramSettings& settings, std::string_view key, std::string_view value) {
  if (key == "fingerprint") {
    std::size_t colon = value.find(':');
    if (colon == std::string_view::npos || value.substr(0, colon) != kFingerprintAlgorithm) return fail(malformed());
    settings.fingerprint = parse_fingerprint(value.substr(colon + 1));
    if (!settings.fingerprint) return fail(malformed());
  } else if (key == "interpreter-dll") {
    if (!is_plain_file_name(value)) return fail(malformed());
    settings.interpreter_dll = std::string(value);
  } else if (key == "keep-old-versions") {
    if (value != "yes" && value != "no") return fail(malformed());
    settings.keep_old_versions = value == "yes";
  } else if (key == "messages") {
    if (value != "auto" && message_language(value) == nullptr) return fail(malformed());
    settings.messages = std::string(value);
  }
  return {};
}

// "xxh3-128:" and the digest of the lines after the check's own.
bool check_matches(std::string_view value, std::string_view covered) {
  std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || value.substr(0, colon) != kFingerprintAlgorithm) return false;
  auto check = parse_fingerprint(value.substr(colon + 1));
  return check && *check == fingerprint_of(std::span(reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size()));
}

}  // namespace

Result<ProgramSettings> parse_program_settings(std::string_view text) {
  ProgramSettings settings;
  settings.present = true;
  // Checked before anything is parsed: a changed byte that would not parse is damage too.
  if (text.starts_with(kSettingsCheckKey)) {
    std::size_t end = text.find('\n');
    std::size_t value_at = kSettingsCheckKey.size() + 1;
    if (end == std::string_view::npos || end < value_at || text[value_at - 1] != '=' ||
        !check_matches(text.substr(value_at, end - value_at), text.substr(end + 1))) {
      settings.damaged = true;
      return settings;
    }
    text.remove_prefix(end + 1);
    settings.checked = true;
  }
  if (!is_valid_utf8(text)) return fail(malformed());
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return fail(malformed());  // every line ends in "\n"
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail(malformed());
    auto taken = take_setting(settings, line.substr(0, equals), line.substr(equals + 1));
    if (!taken) return fail(taken.error());
  }
  return settings;
}

}  // namespace kovra
