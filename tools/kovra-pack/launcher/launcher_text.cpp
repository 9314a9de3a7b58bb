// One English line per fixed Azerbaijani text of the launcher.
#include "launcher/launcher_text.h"

#include <utility>

#include "report/error_text.h"

namespace kovra::pack {

std::string launcher_error_text(const IoError& error) {
  static constexpr std::pair<std::string_view, std::string_view> kEnglish[] = {
      {texts::kNoPayload, "no Kovra package in this file"},
      {texts::kPayloadDamaged, "the package is damaged"},
      {texts::kUnsafePath, "unsafe path"},
      {texts::kNotInflated, "the entry does not decompress"},
  };
  std::string text = error_text(error);
  if (error.form() != IoError::Form::Message) return text;
  for (const auto& [launcher, english] : kEnglish) {
    if (error.message() == launcher) return std::string(english) + " (" + text + ")";
  }
  return text;
}

}  // namespace kovra::pack
