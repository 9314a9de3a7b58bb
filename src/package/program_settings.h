// The per-program settings kovra-pack writes into the launcher image, as a resource that a
// signature covers: the package's fingerprint, the interpreter's DLL, and what later settings
// add. Lines "key=value\n" in UTF-8; keys a launcher does not know are passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "package/fingerprint.h"

namespace kovra {

// An RCDATA resource of this name, in any language.
inline constexpr std::string_view kSettingsResourceName = "KOVRA";
inline constexpr std::string_view kFingerprintAlgorithm = "xxh3-128";

struct ProgramSettings {
  bool present = false;                    // the program carries settings at all
  std::optional<Fingerprint> fingerprint;  // of the payload, from its magic through the last entry
  std::string interpreter_dll;             // "python38.dll"; empty when not known
  bool keep_old_versions = false;
  std::string messages;  // "en", "az" or "auto"; empty: the launcher's own Azerbaijani
  // The settings' check value does not match them: nothing else was read from them, and the
  // start is refused as a damaged payload is.
  bool damaged = false;
  bool checked = false;  // a check value was found and matched
};

// The first line of the settings kovra-pack writes: XXH3-128 of every line after it, so that a
// changed byte anywhere in them (the fingerprint's included) is found. Older settings lack it.
inline constexpr std::string_view kSettingsCheckKey = "settings-check";

// InvalidData for text that is not UTF-8, a line without "=", a fingerprint of another
// algorithm or form, a DLL name that is not a plain file name, or a language no table has.
// Settings whose check value does not match them are damaged, not refused.
Result<ProgramSettings> parse_program_settings(std::string_view text);

// The lines of the settings, without the check value.
std::string program_settings_text(const ProgramSettings& settings);
// The settings as kovra-pack writes them: the check value's line, then the lines it covers.
std::string checked_program_settings_text(const ProgramSettings& settings);

// The running launcher's own settings; settings not present when its image carries none.
Result<ProgramSettings> read_own_settings();

}  // namespace kovra
