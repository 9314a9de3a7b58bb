// The settings text as kovra-pack writes it; apart from the parser, since a launcher links every
// function of a file it uses.
#include "package/program_settings.h"

namespace kovra {

std::string program_settings_text(const ProgramSettings& settings) {
  std::string text;
  if (settings.fingerprint) {
    text += "fingerprint=" + std::string(kFingerprintAlgorithm) + ":" + fingerprint_text(*settings.fingerprint) + "\n";
  }
  if (!settings.interpreter_dll.empty()) text += "interpreter-dll=" + settings.interpreter_dll + "\n";
  if (settings.keep_old_versions) text += "keep-old-versions=yes\n";
  if (!settings.messages.empty()) text += "messages=" + settings.messages + "\n";
  return text;
}

std::string checked_program_settings_text(const ProgramSettings& settings) {
  const std::string covered = program_settings_text(settings);
  Fingerprint check = fingerprint_of(std::span(reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size()));
  return std::string(kSettingsCheckKey) + "=" + std::string(kFingerprintAlgorithm) + ":" + fingerprint_text(check) +
         "\n" + covered;
}

}  // namespace kovra
