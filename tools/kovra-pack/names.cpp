// Name, version and entry path checks of the packer.
#include "names.h"

#include <cstdint>

#include "cache/cache_root.h"
#include "cache/extract.h"
#include "report/error_text.h"
#include "report/unicode.h"

namespace kovra::pack {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool is_drive_designator(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Simple upper-case mapping of the scripts a file name is likely to use. Mapping too much only
// makes the collision test stricter, never lets two files overwrite each other.
char16_t upper(char16_t c) {
  auto minus = [c](int n) { return static_cast<char16_t>(c - n); };
  if (c >= 'a' && c <= 'z') return minus(0x20);
  if (c < 0x80) return c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return minus(0x20);
  if (c == 0xFF) return 0x178;
  if (c == 0x131) return 'I';  // dotless i: Azerbaijani and Turkish
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c & ~1);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : minus(1);
  if (c == 0x259) return 0x18F;  // schwa
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3CB) return minus(0x20);
  if (c >= 0x430 && c <= 0x44F) return minus(0x20);
  if (c >= 0x450 && c <= 0x45F) return minus(0x50);
  return c;
}

}  // namespace

Outcome<void> check_folder_name_part(std::string_view what, std::string_view text, bool may_be_empty) {
  std::string shown = std::string(what) + " " + in_quotes(text);
  if (text.empty() && !may_be_empty) return failure(std::string(what) + " must not be empty");
  if (!is_valid_utf8(text)) return failure(std::string(what) + " is not valid UTF-8");
  for (char c : text) {
    if (c == '/' || c == '\\') return failure(shown + " holds a path separator");
    if (is_control(static_cast<unsigned char>(c))) return failure(std::string(what) + " holds NUL or a control character");
  }
  if (is_drive_designator(text)) return failure(shown + " begins with a drive designator");
  if (text.find(':') != std::string_view::npos) return failure(shown + " holds a colon");
  return {};
}

Outcome<void> check_package_path(std::string_view path) {
  if (!is_valid_utf8(path)) return failure("entry path " + in_quotes(path) + " is not valid UTF-8");
  auto launcher_check = check_entry_path(path);
  if (!launcher_check) {
    return failure("entry path " + in_quotes(path) + " is refused by the launcher: " + error_text(launcher_check.error()));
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

std::string fold_case(std::string_view text) {
  // Every letter mapped lies in the BMP, so unit by unit is enough; pairs pass unchanged.
  std::u16string units = utf8_to_utf16(text);
  for (char16_t& unit : units) unit = upper(unit);
  return path_text(units);
}

}  // namespace kovra::pack
