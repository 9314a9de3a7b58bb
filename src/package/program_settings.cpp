// The settings text: parsed by the launcher and kovra-pack alike, written by kovra-pack.
#include "package/program_settings.h"

#include "report/unicode.h"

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
  }
  return {};
}

}  // namespace

Result<ProgramSettings> parse_program_settings(std::string_view text) {
  if (!is_valid_utf8(text)) return fail(malformed());
  ProgramSettings settings;
  settings.present = true;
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
