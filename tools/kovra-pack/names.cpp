// Name, version and entry path checks of the packer.
#include "names.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "cache/cache_root.h"
#include "cache/extract.h"
#include "report/error_text.h"
#include "report/unicode.h"

namespace kovra::pack {
namespace {

// Takes an unsigned char so that the bytes of a multi-byte UTF-8 sequence, 0x80 and up, compare as
// large numbers; as a signed char they would be negative and count as below 0x20.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_drive_designator(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// One row of the case table. The rows must stand in ascending order of unit without duplicates,
// because upper() finds them by binary search.
struct CasePair {
  char16_t unit;
  char16_t upper;
};

// NTFS compares names after mapping each UTF-16 unit through its upper-case table, which is the
// simple upper-case mapping of the BMP; units outside it, surrogates included, stay as they are.
constexpr CasePair kUpperCase[] = {
#include "upper_case_table.inc"
};

char16_t upper(char16_t c) {
  const CasePair* end = std::end(kUpperCase);
  // Gives the first row whose unit is not below c, which may be a later unit's row or the end;
  // hence the equality test before its upper is used.
  const CasePair* found = std::lower_bound(std::begin(kUpperCase), end, c,
                                           [](const CasePair& pair, char16_t unit) { return pair.unit < unit; });
  return found != end && found->unit == c ? found->upper : c;
}

}  // namespace

// The first rule broken decides the message. The UTF-8 and control character messages leave the
// text out, the others quote it.
Outcome<void> check_folder_name_part(std::string_view what, std::string_view text, bool may_be_empty) {
  std::string shown = std::string(what) + " " + in_quotes(text);
  if (text.empty() && !may_be_empty) return failure(std::string(what) + " must not be empty");
  if (!is_valid_utf8(text)) return failure(std::string(what) + " is not valid UTF-8");
  for (char c : text) {
    if (c == '/' || c == '\\') return failure(shown + " holds a path separator");
    if (is_control(static_cast<unsigned char>(c))) return failure(std::string(what) + " holds NUL or a control character");
  }
  // Must come before the colon search, which "C:app" would also fail; "app:1" has its colon
  // further on and gets the colon message.
  if (is_drive_designator(text)) return failure(shown + " begins with a drive designator");
  if (text.find(':') != std::string_view::npos) return failure(shown + " holds a colon");
  return {};
}

Outcome<void> check_package_path(std::string_view path) {
  if (!is_valid_utf8(path)) return failure("entry path " + in_quotes(path) + " is not valid UTF-8");
  // Asked before the Windows rules, so a path that breaks both gets the launcher's reason.
  auto launcher_check = check_entry_path(path);
  if (!launcher_check) {
    return failure("entry path " + in_quotes(path) + " is refused by the launcher: " + error_text(launcher_check.error()));
  }
  std::size_t start = 0;
  // With <= the empty piece after a trailing separator is visited too. The last piece sets end to
  // path.size(), so start becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    for (char c : piece) {
      if (is_control(static_cast<unsigned char>(c)) || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
        return failure("entry path " + in_quotes(path) + " holds a character Windows file names cannot hold");
      }
    }
    // A "." piece ends in a dot but names the folder itself, so "./a" passes while "lib./x" and
    // "..." do not.
    if (piece != "." && (piece.ends_with('.') || piece.ends_with(' '))) {
      return failure("entry path " + in_quotes(path) + " has a name ending in a dot or space, which Windows would trim");
    }
    start = end + 1;
  }
  return {};
}

std::string windows_path_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    // Only "." is dropped. An empty piece between separators is kept, so "a//b" and "a/b" have
    // different keys.
    if (piece != ".") {
      if (!key.empty()) key.push_back('/');
      key += fold_case(piece);
    }
    start = end + 1;
  }
  return key;
}

std::string fold_case(std::string_view text) {
  // The table holds BMP units only, so unit by unit is enough; surrogate pairs pass unchanged.
  std::u16string units = utf8_to_utf16(text);
  // One unit is replaced by one unit, so the count of units never changes and ß cannot become SS.
  for (char16_t& unit : units) unit = upper(unit);
  return path_text(units);
}

}  // namespace kovra::pack
