// The launcher's refusals in English, taken from its own English table.
#include "launcher/launcher_text.h"

#include "report/error_text.h"
#include "report/messages.h"

namespace kovra::pack {

std::string launcher_error_text(const IoError& error) {
  // The texts of the refusals the packer repeats: a damaged or missing package, an unsafe path,
  // an entry that does not decompress.
  static constexpr std::string_view kRelayed[] = {texts::kNoPayload, texts::kPayloadDamaged, texts::kUnsafePath,
                                                  texts::kNotInflated};
  std::string text = error_text(error);
  if (error.form() != IoError::Form::Message) return text;
  for (std::string_view launcher : kRelayed) {
    if (error.message() == launcher) return std::string(in_language(launcher, *message_language("en"))) + " (" + text + ")";
  }
  return text;
}

}  // namespace kovra::pack
