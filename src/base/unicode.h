// UTF-8 and UTF-16 conversions: UTF-16 lives at the Windows boundary, text inside is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// Strict RFC 3629: no overlong forms, no encoded surrogates, nothing above U+10FFFF, nothing truncated.
bool is_valid_utf8(std::string_view text);

bool has_unpaired_surrogate(std::u16string_view units);

// Each unpaired surrogate becomes U+FFFD; used for every path shown in a message.
std::string path_text(std::u16string_view path);

// Nothing when the units hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// For well-formed UTF-8 (header strings, fixed texts); NUL characters are kept.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace kovra
