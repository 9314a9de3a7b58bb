// Reading names out of a VS_VERSIONINFO block. Each block is its length (u16, its children
// included), its value length, its type (1: text), a NUL-terminated UTF-16 key, padding to 4
// bytes, the value, padding, and its children. Offsets are aligned from the resource's start.
#include "report/program_name.h"

#include "base/unicode.h"

namespace kovra {
namespace {

using Bytes = std::span<const std::uint8_t>;

struct Block {
  std::size_t key = 0;
  std::size_t value = 0;
  std::size_t children = 0;
  std::size_t end = 0;
};

char16_t unit_at(Bytes bytes, std::size_t offset) {
  return static_cast<char16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::size_t aligned(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// The block at `at`, which must end by `limit`; false for one that is damaged.
bool read_block(Bytes bytes, std::size_t at, std::size_t limit, Block& block) {
  if (limit < 6 || at > limit - 6) return false;
  std::size_t length = unit_at(bytes, at);
  if (length < 6 || length > limit - at) return false;
  block.end = at + length;
  block.key = at + 6;
  std::size_t key_end = block.key;
  while (key_end + 2 <= block.end && unit_at(bytes, key_end) != 0) key_end += 2;
  if (key_end + 2 > block.end) return false;
  // A text value's length counts UTF-16 units (some writers count bytes: the text then simply
  // ends at its NUL); the children come at the next aligned offset after the value.
  std::size_t value_bytes = unit_at(bytes, at + 2) * (unit_at(bytes, at + 4) == 1 ? 2u : 1u);
  block.value = aligned(key_end + 2);
  block.children = aligned(block.value + value_bytes);
  if (block.value > block.end) block.value = block.end;
  if (block.children > block.end) block.children = block.end;
  return true;
}

bool key_is(Bytes bytes, const Block& block, std::string_view key) {
  std::size_t at = block.key;
  for (char c : key) {
    if (at + 2 > block.end || unit_at(bytes, at) != static_cast<unsigned char>(c)) return false;
    at += 2;
  }
  return at + 2 <= block.end && unit_at(bytes, at) == 0;
}

// The text value of a string block, up to its NUL or the block's end.
std::u16string text_of(Bytes bytes, const Block& block) {
  std::u16string text;
  for (std::size_t at = block.value; at + 2 <= block.end && unit_at(bytes, at) != 0; at += 2) {
    text.push_back(unit_at(bytes, at));
  }
  return text;
}

// The first non-empty string of that key in any string table of the root.
std::u16string string_value(Bytes bytes, const Block& root, std::string_view key) {
  Block info, table, entry;
  for (std::size_t a = root.children; a < root.end && read_block(bytes, a, root.end, info); a = aligned(info.end)) {
    if (!key_is(bytes, info, "StringFileInfo")) continue;
    for (std::size_t b = info.children; b < info.end && read_block(bytes, b, info.end, table); b = aligned(table.end)) {
      for (std::size_t c = table.children; c < table.end && read_block(bytes, c, table.end, entry);
           c = aligned(entry.end)) {
        if (!key_is(bytes, entry, key)) continue;
        std::u16string text = text_of(bytes, entry);
        if (!text.empty()) return text;
      }
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> version_resource_name(std::span<const std::uint8_t> block) {
  Block root;
  if (!read_block(block, 0, block.size(), root) || !key_is(block, root, "VS_VERSION_INFO")) return std::nullopt;
  std::u16string name = string_value(block, root, "FileDescription");
  if (name.empty()) name = string_value(block, root, "ProductName");
  if (name.empty()) return std::nullopt;
  return path_text(name);
}

}  // namespace kovra
