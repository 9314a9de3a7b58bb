// The languages the launcher speaks: every fixed text it shows, one table per language. The
// Azerbaijani texts are the values errors carry; a text is put into the program's language only
// where it is shown, so nothing that makes an error needs to know the language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace kovra {

// The fixed texts, in the order of every table.
inline constexpr std::size_t kMessageCount = 12;

struct MessageLanguage {
  std::string_view code;             // the value of the program's "messages" setting
  std::uint16_t windows_language;    // the primary language of a display language that "auto" gives it
  const char* caption;               // of the failure box; empty: the program's own name
  const char* texts[kMessageCount];  // each the meaning of the Azerbaijani text at its place
  // Beside a text that has one, what the user can do about it: one sentence, shown after the
  // message by the launcher only (the packer's reports speak to developers). Null: none.
  const char* hints[kMessageCount];
  const char* cache_root_hint;  // "{}" the cache root, after a message whose cause is that folder; null: none
};

// The table of a setting's code; nothing for a code no table has.
const MessageLanguage* message_language(std::string_view code);
// "auto": the table of the user's display language (a LANGID), English for one that has none.
// Any other setting names its table; nothing for a value that names none.
const MessageLanguage* chosen_language(std::string_view setting, std::uint16_t display_language);
// Every table, for the packer's help and refusals.
std::span<const MessageLanguage> message_languages();

// The language of this process's texts: Azerbaijani until the program's settings say otherwise.
void use_message_language(const MessageLanguage& language);
const MessageLanguage& current_message_language();
// A fixed Azerbaijani text in the current language; any other text as it is.
std::string_view in_language(std::string_view text);
// A fixed Azerbaijani text in the given language; any other text as it is.
std::string_view in_language(std::string_view text, const MessageLanguage& language);

// The current language's hint beside a fixed Azerbaijani text; empty where it has none.
std::string_view hint_of(std::string_view text);
// The message with the hint beside the error's fixed text after it, where there is one.
std::string with_hint(std::string message, const IoError& error);
// The message with the current language's hint for a cache root that could not take a folder.
std::string with_cache_root_hint(std::string message, std::string_view cache_root);

// The user's display language (GetUserDefaultUILanguage); 0 where there is no such thing.
std::uint16_t user_display_language();

// The four fatal message templates.
namespace templates {
inline constexpr std::string_view kOwnPathMissing = "proqramın yolu tapılmadı";
inline constexpr std::string_view kPackageUnread = "tətbiq paketi oxunmadı: {}";
inline constexpr std::string_view kNotUnpacked = "tətbiq açılmadı ({}): {}";
inline constexpr std::string_view kNotStarted = "{} işə salınmadı: {}";
}  // namespace templates

}  // namespace kovra
