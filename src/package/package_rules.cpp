// What a package may name: its entries' paths and its application's name, which become paths
// of the cache. The launcher refuses a package that breaks them, and the packer never makes one.
#include "package/package_rules.h"

#include <array>

namespace kovra {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// COM and LPT take a digit 0 to 9, or one of the superscripts ¹ ² ³, which Windows also
// counts as port numbers.
bool is_port_number(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows opens a device for a name whose part before the first dot, trailing spaces dropped,
// is a device name: "nul.txt", "Con ", "aux." and "lpt1.log.gz" all name devices.
bool names_device(std::string_view piece) {
  std::string_view base = piece.substr(0, piece.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (std::string_view name : kPlain) {
    if (equals_ignoring_case(base, name)) return true;
  }
  if (base.size() < 4) return false;
  std::string_view stem = base.substr(0, 3);
  return (equals_ignoring_case(stem, "com") || equals_ignoring_case(stem, "lpt")) && is_port_number(base.substr(3));
}

bool begins_with_drive(std::string_view piece) {
  return piece.size() >= 2 && ((piece[0] >= 'a' && piece[0] <= 'z') || (piece[0] >= 'A' && piece[0] <= 'Z')) &&
         piece[1] == ':';
}

bool refused_piece(std::string_view piece, bool first) {
  if (piece.empty() || piece == "..") return true;  // rooted, network, doubled, trailing, or upward
  if (first && begins_with_drive(piece)) return true;
  // A colon names an alternate data stream ("a:b" is stream b of file a) or, after a device
  // name ("CON:"), the device again; no plain file name holds one.
  if (piece.find(':') != std::string_view::npos) return true;
  return names_device(piece);
}

}  // namespace

NamePartFault name_part_fault(std::string_view part) {
  if (part.find_first_of("/\\") != std::string_view::npos) return NamePartFault::Separator;
  if (part.find(':') != std::string_view::npos) return NamePartFault::Colon;
  if (part.find_first_of("<>\"|?*") != std::string_view::npos) return NamePartFault::RefusedCharacter;
  return NamePartFault::None;
}

bool ends_as_windows_trims(std::string_view version) { return version.ends_with('.') || version.ends_with(' '); }

Result<void> check_application_name(std::string_view app_name, std::string_view app_version) {
  const IoError unsafe = IoError::with_message(ErrorKind::InvalidData, texts::kUnsafePath);
  for (std::string_view part : {app_name, app_version}) {
    if (name_part_fault(part) != NamePartFault::None) return fail(unsafe);
  }
  // A trimmed name would never be found again under the name asked for: every start would
  // unpack anew over running copies.
  if (ends_as_windows_trims(app_version)) return fail(unsafe);
  return {};
}

Result<void> check_entry_path(std::string_view path) {
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    std::size_t end = path.find_first_of("/\\", start);
    std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (refused_piece(piece, first)) return fail(IoError::with_message(ErrorKind::InvalidData, texts::kUnsafePath));
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

}  // namespace kovra
