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
  return text;
}

}  // namespace kovra
