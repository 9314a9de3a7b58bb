// The folded key under which two paths may name one file on Windows. It errs on the side of
// "same": a false match only costs a wait.
#include "cache/entry_conflicts.h"

#include <algorithm>

namespace kovra {
namespace {

constexpr std::uint64_t kHashStart = 14695981039346656037ull;

void mix(std::uint64_t& hash, std::uint32_t value) {
  hash ^= value;
  hash *= 1099511628211ull;
}

// One code point of valid UTF-8 (entry paths are checked when read) at `at`, which moves on.
std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint32_t lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::uint32_t value = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  at += length;
  return value;
}

// Windows compares names by upper-casing each unit through its own table. ASCII letters fold
// to upper case; the few other letters whose upper case is ASCII fold to it; every other
// non-ASCII character folds to one class, since its table is not at hand here.
std::uint32_t folded(std::uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  if (c < 0x80) return c;
  if (c == 0x131) return 'I';   // dotless i
  if (c == 0x17F) return 'S';   // long s
  if (c == 0x212A) return 'K';  // Kelvin sign
  return 0x80;
}

// Mixes one piece into the hash as Windows resolves it: trailing dots and spaces are trimmed.
void mix_piece(std::uint64_t& hash, std::string_view piece) {
  while (!piece.empty() && (piece.back() == '.' || piece.back() == ' ')) piece.remove_suffix(1);
  mix(hash, '\\');
  for (std::size_t at = 0; at < piece.size();) mix(hash, folded(next_code_point(piece, at)));
}

// The keys of the path's folders, outermost first, then of its file; "." pieces name nothing.
template <typename Visit>
void for_each_key(std::string_view path, Visit visit) {
  std::uint64_t hash = kHashStart;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("/\\", start);
    bool last = end == std::string_view::npos;
    std::string_view piece = path.substr(start, last ? std::string_view::npos : end - start);
    if (piece != ".") mix_piece(hash, piece);
    if (visit(hash, last) || last) return;
    start = end + 1;
  }
}

}  // namespace

bool EntryConflicts::conflicts(std::string_view path) const {
  bool found = false;
  for_each_key(path, [&](std::uint64_t key, bool) {
    found = std::find(in_flight_.begin(), in_flight_.end(), key) != in_flight_.end();
    return found;
  });
  return found;
}

bool EntryConflicts::must_be_alone(std::string_view path) { return path.find('~') != std::string_view::npos; }

void EntryConflicts::add(std::string_view path) {
  for_each_key(path, [&](std::uint64_t key, bool last) {
    if (last) in_flight_.push_back(key);
    return false;
  });
}

}  // namespace kovra
