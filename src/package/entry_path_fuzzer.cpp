// Fuzzes the entry path check: an accepted path, joined onto a base and normalised as Windows
// would, never leaves the base and names no device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "package/package_rules.h"

namespace {

std::vector<std::string> pieces_of(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("/\\", start);
    pieces.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Windows drops trailing dots and spaces of a name; assume the worst, for every piece.
std::string trimmed(std::string piece) {
  while (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) piece.pop_back();
  return piece;
}

bool is_device(std::string piece) {
  piece = piece.substr(0, piece.find('.'));
  while (!piece.empty() && piece.back() == ' ') piece.pop_back();
  for (char& c : piece) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (piece == name) return true;
  }
  if (piece.size() < 4 || (piece.substr(0, 3) != "COM" && piece.substr(0, 3) != "LPT")) return false;
  std::string port = piece.substr(3);
  return (port.size() == 1 && port[0] >= '0' && port[0] <= '9') || port == "\xC2\xB9" || port == "\xC2\xB2" ||
         port == "\xC2\xB3";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  if (!kovra::check_entry_path(path).has_value()) return 0;
  // Depth below the base, with "." and ".." resolved as the system resolves them.
  std::size_t depth = 0;
  for (const std::string& piece : pieces_of(path)) {
    if (piece.empty()) std::abort();                              // rooted, doubled or trailing
    if (piece.find(':') != std::string::npos) std::abort();       // a drive or a data stream
    if (is_device(piece)) std::abort();
    if (piece == "..") {
      if (depth == 0) std::abort();  // would leave the base
      --depth;
      continue;
    }
    if (piece == "." || trimmed(piece).empty()) continue;  // stays where it is ("..." trims away)
    ++depth;
  }
  return 0;
}
