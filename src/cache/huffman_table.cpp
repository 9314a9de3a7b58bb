// Canonical Huffman tables, built as zlib builds its own so that both accept the same codes.
// Built for size: a block's tables are made once and used for thousands of codes.
#include "cache/huffman_table.h"

#include <algorithm>

namespace kovra::huffman {

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                             193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

namespace {

std::uint32_t meaning(Alphabet alphabet, unsigned symbol) {
  switch (alphabet) {
    case Alphabet::kCodeLengths:
      return entry(kLiteral, 0, symbol);
    case Alphabet::kLiterals:
      if (symbol < 256) return entry(kLiteral, 0, symbol);
      if (symbol == 256) return entry(kEndOfBlock, 0, 0);
      if (symbol < 286) return entry(kBase, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
      return entry(kInvalid, 0, 0);
    case Alphabet::kDistances:
      if (symbol < 30) return entry(kBase, kDistanceExtra[symbol], kDistanceBase[symbol]);
      return entry(kInvalid, 0, 0);
  }
  return entry(kInvalid, 0, 0);
}

unsigned reversed(unsigned code, unsigned length) {
  unsigned out = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) out = out << 1 | (code & 1);
  return out;
}

}  // namespace

bool build_table(const std::uint8_t* lengths, unsigned symbols, Alphabet alphabet, unsigned root,
                 std::uint32_t* table, std::size_t table_size) {
  unsigned count[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
  count[0] = 0;
  unsigned longest = kMaxCodeBits;
  while (longest > 0 && count[longest] == 0) --longest;
  int left = 1;
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
    left = (left << 1) - static_cast<int>(count[length]);
    if (left < 0) return false;
  }
  if (left > 0 && (alphabet == Alphabet::kCodeLengths || longest > 1)) return false;

  // The symbols sorted by code length, then by value: the order canonical codes are given in.
  unsigned offset[kMaxCodeBits + 2] = {};
  for (unsigned length = 1; length <= kMaxCodeBits; ++length) offset[length + 1] = offset[length] + count[length];
  const unsigned codes = offset[kMaxCodeBits + 1];
  std::uint16_t sorted[288];
  for (unsigned s = 0; s < symbols; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }

  const std::uint32_t invalid = entry(kInvalid, 0, 0) | root;
  std::fill(table, table + (std::size_t{1} << root), invalid);
  std::size_t used = std::size_t{1} << root;
  unsigned code = 0;  // the next code, most significant bit first
  unsigned length = 1;
  unsigned remaining[kMaxCodeBits + 1];
  std::copy(count, count + kMaxCodeBits + 1, remaining);
  unsigned open_prefix = ~0u;  // the root index of the second-level table being filled
  std::size_t sub_start = 0;
  unsigned sub_bits = 0;
  for (unsigned i = 0; i < codes; ++i) {
    while (remaining[length] == 0) {
      ++length;
      code <<= 1;
    }
    std::uint32_t value = meaning(alphabet, sorted[i]);
    unsigned bits = reversed(code, length);
    if (length <= root) {
      for (std::size_t at = bits; at < (std::size_t{1} << root); at += std::size_t{1} << length) {
        table[at] = value | length;
      }
    } else {
      unsigned prefix = bits & ((1u << root) - 1);
      if (prefix != open_prefix) {
        // The new table is as deep as the codes under this prefix need, as zlib sizes its own.
        sub_bits = length - root;
        int room = 1 << sub_bits;
        while (sub_bits + root < longest) {
          room -= static_cast<int>(remaining[sub_bits + root]);
          if (room <= 0) break;
          ++sub_bits;
          room <<= 1;
        }
        sub_start = used;
        used += std::size_t{1} << sub_bits;
        if (used > table_size) return false;  // cannot happen for a complete code: kept safe
        std::fill(table + sub_start, table + used, entry(kInvalid, 0, 0) | root);
        table[prefix] = entry(kSubtable, sub_bits, static_cast<std::uint32_t>(sub_start)) | root;
        open_prefix = prefix;
      }
      unsigned rest = length - root;
      for (std::size_t at = bits >> root; at < (std::size_t{1} << sub_bits); at += std::size_t{1} << rest) {
        table[sub_start + at] = value | length;
      }
    }
    --remaining[length];
    ++code;
  }
  return true;
}

}  // namespace kovra::huffman
