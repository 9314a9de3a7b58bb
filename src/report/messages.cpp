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
      texts::kFolderInUse.data(), kCrashLine.data(), kPreparingLine.data()},
     {},
     nullptr},
    {"en", kLangEnglish, "",
     {"the program's own path was not found", "the application package could not be read: {}",
      "the application could not be unpacked ({}): {}", "{} could not be started: {}",
      "no Kovra package in this file", "the package is damaged", "unsafe path", "the entry does not decompress",
      "the package does not match its fingerprint: the program was damaged after it was built",
      "the folder is used by a program that is still running; start again once it has closed",
      "the application ended with an error ({})", "first start: preparing the application\xE2\x80\xA6"},
     {nullptr, nullptr, nullptr, nullptr, "The program file is incomplete: download it again.",
      "The program file is damaged: download it again.", nullptr, "The program file is damaged: download it again.",
      "Download it again.", nullptr, nullptr, nullptr},
     "The cache folder is {}: set KOVRA_KES to a folder you can write to, to move it."},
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

std::string_view hint_of(std::string_view text) {
  for (std::size_t i = 0; i < kMessageCount; ++i) {
    if (text == kLanguages[0].texts[i]) return g_language->hints[i] != nullptr ? g_language->hints[i] : "";
  }
  return {};
}

namespace {

std::string hinted(std::string message, std::string_view hint) {
  if (hint.empty()) return message;
  message += ". ";
  message += hint;
  return message;
}

}  // namespace

std::string with_hint(std::string message, const IoError& error) {
  if (error.form() != IoError::Form::Message) return message;
  return hinted(std::move(message), hint_of(error.message()));
}

std::string with_cache_root_hint(std::string message, std::string_view cache_root) {
  if (g_language->cache_root_hint == nullptr) return message;
  std::string hint;
  for (std::string_view pattern = g_language->cache_root_hint; !pattern.empty();) {
    const std::size_t at = pattern.find("{}");
    hint += pattern.substr(0, at);
    if (at == std::string_view::npos) break;
    hint += cache_root;
    pattern.remove_prefix(at + 2);
  }
  return hinted(std::move(message), hint);
}

}  // namespace kovra
