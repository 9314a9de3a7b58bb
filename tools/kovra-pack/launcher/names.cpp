// Name, version and entry path checks of the packer.
#include "launcher/names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/unicode.h"
#include "launcher/launcher_text.h"
#include "package/package_rules.h"
#include "platform/case_folding.h"

namespace kovra::pack {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_drive_designator(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

struct ShortParts {
  std::u16string base;
  std::u16string extension;
};

bool is_ascii_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_hex_digit(char16_t c) { return is_ascii_digit(c) || (c >= u'A' && c <= u'F'); }

// The characters an 8.3 name may hold besides letters and digits.
bool is_short_name_symbol(char16_t c) {
  return c < 0x80 && std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_short_name_char(char16_t c) {
  return (c >= u'A' && c <= u'Z') || is_ascii_digit(c) || is_short_name_symbol(c);
}

// Base and extension split at the last dot that is not the first character, upper-cased.
ShortParts split_name(std::string_view name) {
  std::u16string units = utf8_to_utf16(name);
  for (char16_t& unit : units) unit = upper(unit);
  std::size_t dot = units.find_last_of(u'.');
  if (dot == std::u16string::npos || dot == 0) return {units, {}};
  return {units.substr(0, dot), units.substr(dot + 1)};
}

// A name that is itself a valid 8.3 name gets no short name of its own.
bool needs_short_name(const ShortParts& parts) {
  if (parts.base.empty() || parts.base.size() > 8 || parts.extension.size() > 3) return true;
  auto plain = [](const std::u16string& text) { return std::all_of(text.begin(), text.end(), is_short_name_char); };
  return !plain(parts.base) || !plain(parts.extension);
}

// What the system builds a short name from: spaces and dots dropped, characters an 8.3 name
// cannot hold turned into "_". Units outside ASCII are kept: the code page decides them.
std::u16string short_name_basis(std::u16string_view text) {
  std::u16string basis;
  for (char16_t c : text) {
    if (c == u' ' || c == u'.') continue;
    basis.push_back(c >= 0x80 || is_short_name_char(c) ? c : u'_');
  }
  return basis;
}

// A unit outside ASCII may become any character in the code page, so it matches anything.
bool basis_begins_with(std::u16string_view basis, std::u16string_view prefix) {
  if (basis.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (basis[i] < 0x80 && basis[i] != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Outcome<void> check_folder_name_part(std::string_view what, std::string_view text, bool may_be_empty) {
  std::string shown = std::string(what) + " " + in_quotes(text);
  if (text.empty() && !may_be_empty) return usage_error(std::string(what) + " must not be empty");
  if (!is_valid_utf8(text)) return usage_error(std::string(what) + " is not valid UTF-8");
  // The packer's own refusal: the launcher leaves NUL and control characters to the file calls.
  if (std::any_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
    return usage_error(std::string(what) + " holds NUL or a control character");
  }
  // The launcher's rule, with the reason said.
  switch (name_part_fault(text)) {
    case NamePartFault::None: return {};
    case NamePartFault::Separator: return usage_error(shown + " holds a path separator");
    case NamePartFault::Colon:
      return usage_error(shown + (is_drive_designator(text) ? " begins with a drive designator" : " holds a colon"));
    case NamePartFault::RefusedCharacter:
      return usage_error(shown + " holds a character Windows file names cannot hold");
  }
  return {};
}

Outcome<void> check_folder_name_end(std::string_view what, std::string_view text) {
  if (ends_as_windows_trims(text)) {
    return usage_error(std::string(what) + " " + in_quotes(text) + " ends in a dot or space, which Windows would trim");
  }
  return {};
}

Outcome<void> check_package_path(std::string_view path) {
  if (!is_valid_utf8(path)) return failure("entry path " + in_quotes(path) + " is not valid UTF-8");
  auto launcher_check = check_entry_path(path);
  if (!launcher_check) {
    return failure("entry path " + in_quotes(path) + " is refused by the launcher: " +
                   launcher_error_text(launcher_check.error()));
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    for (char c : piece) {
      if (is_control(static_cast<unsigned char>(c)) || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
        return failure("entry path " + in_quotes(path) + " holds a character Windows file names cannot hold");
      }
    }
    if (piece != "." && (piece.ends_with('.') || piece.ends_with(' '))) {
      return failure("entry path " + in_quotes(path) + " has a name ending in a dot or space, which Windows would trim");
    }
    start = end + 1;
  }
  return {};
}

bool could_be_short_name_of(std::string_view name, std::string_view other) {
  ShortParts own = split_name(name);
  // The shape of a generated short name: a base of at most eight characters ending in "~" and
  // digits, and an extension of at most three.
  std::size_t tilde = own.base.find_last_of(u'~');
  if (needs_short_name(own) || tilde == std::u16string::npos || tilde == 0 || tilde + 1 == own.base.size()) return false;
  std::u16string_view tail = std::u16string_view(own.base).substr(tilde + 1);
  if (!std::all_of(tail.begin(), tail.end(), is_ascii_digit)) return false;
  std::u16string_view stem = std::u16string_view(own.base).substr(0, tilde);

  ShortParts theirs = split_name(other);
  if (theirs.base == own.base && theirs.extension == own.extension) return false;  // the same name
  if (!needs_short_name(theirs)) return false;
  std::u16string extension = short_name_basis(theirs.extension).substr(0, 3);
  if (extension != own.extension) return false;
  std::u16string basis = short_name_basis(theirs.base);
  if (basis_begins_with(basis, stem)) return true;
  // Past a few collisions the system uses two characters of the name and four hex digits of a hash.
  bool hashed = stem.size() == 6 && std::all_of(stem.begin() + 2, stem.end(), is_hex_digit);
  return hashed && basis_begins_with(basis, stem.substr(0, 2));
}

std::string windows_path_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece != ".") {
      if (!key.empty()) key.push_back('/');
      key += fold_case(piece);
    }
    start = end + 1;
  }
  return key;
}

}  // namespace kovra::pack
