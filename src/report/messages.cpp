// The message tables and the choice between them. A language more is one table more.
#include "report/messages.h"

#include "base/io_error.h"
#include "report/crash_message.h"
#include "report/sign_of_life.h"

namespace kovra {
namespace {

constexpr std::uint16_t kLangAzerbaijani = 0x2C, kLangEnglish = 0x09;  // LANG_AZERBAIJANI, LANG_ENGLISH

// The fatal templates, the details and the lines of the crash box and the sign of life; the
// packer relays the English details of the launcher's refusals.
constexpr MessageLanguage kLanguages[] = {
    {"az", kLangAzerbaijani, "Kovra",
     {templates::kOwnPathMissing.data(), templates::kPackageUnread.data(), templates::kNotUnpacked.data(),
      templates::kNotStarted.data(), texts::kNoPayload.data(), texts::kPayloadDamaged.data(),
      texts::kUnsafePath.data(), texts::kNotInflated.data(), texts::kPayloadCorrupted.data(),
      texts::kFolderInUse.data(), kCrashLine.data(), kPreparingLine.data()}},
    {"en", kLangEnglish, "",
     {"the program's own path was not found", "the application package could not be read: {}",
      "the application could not be unpacked ({}): {}", "{} could not be started: {}",
      "no Kovra package in this file", "the package is damaged", "unsafe path", "the entry does not decompress",
      "the package does not match its fingerprint: the program was damaged after it was built",
      "the folder is used by a program that is still running; start again once it has closed",
      "the application ended with an error ({})", "first start: preparing the application\xE2\x80\xA6"}},
};

const MessageLanguage* g_language = &kLanguages[0];

}  // namespace

const MessageLanguage* message_language(std::string_view code) {
  for (const MessageLanguage& language : kLanguages) {
    if (language.code == code) return &language;
  }
  return nullptr;
}

const MessageLanguage* chosen_language(std::string_view setting, std::uint16_t display_language) {
  if (setting != "auto") return message_language(setting);
  for (const MessageLanguage& language : kLanguages) {
    if (language.windows_language == (display_language & 0x3FF)) return &language;
  }
  return message_language("en");
}

std::span<const MessageLanguage> message_languages() { return kLanguages; }

void use_message_language(const MessageLanguage& language) { g_language = &language; }

const MessageLanguage& current_message_language() { return *g_language; }

std::string_view in_language(std::string_view text) { return in_language(text, *g_language); }

std::string_view in_language(std::string_view text, const MessageLanguage& language) {
  if (&language == &kLanguages[0]) return text;
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    if (text == kLanguages[0].texts[i]) return language.texts[i];
  }
  return text;
}

}  // namespace kovra
