// The decoding tables of DEFLATE's canonical Huffman codes: one lookup of the first bits of the
// input gives a code's meaning, with a second step for the few codes longer than the first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovra::huffman {

// An entry: the bits its code takes (the first table's bits for a pointer to a second-level
// table), its kind, the extra bits that follow the code (a second-level table's index bits),
// and a value (a literal or code length, a base length or distance, or where a table starts).
enum Kind : std::uint32_t { kLiteral = 0, kBase = 1, kEndOfBlock = 2, kSubtable = 3, kInvalid = 4 };
constexpr std::uint32_t entry(std::uint32_t kind, std::uint32_t extra, std::uint32_t value) {
  return value << 16 | extra << 8 | kind << 5;
}
constexpr unsigned code_bits(std::uint32_t e) { return e & 31; }
constexpr std::uint32_t kind_of(std::uint32_t e) { return (e >> 5) & 7; }
constexpr unsigned extra_bits(std::uint32_t e) { return (e >> 8) & 15; }
constexpr std::uint32_t value_of(std::uint32_t e) { return e >> 16; }

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;
// The most entries a complete code can need: a second-level table of depth d holds at least
// d + 1 codes, so 288 codes fill at most 48 tables of 32 entries, and 30 codes 4 of 128.
constexpr std::size_t kLiteralTableSize = (std::size_t{1} << kLiteralRootBits) + 48 * 32;
constexpr std::size_t kDistanceTableSize = (std::size_t{1} << kDistanceRootBits) + 4 * 128;
constexpr std::size_t kCodeLengthTableSize = std::size_t{1} << kCodeLengthRootBits;

enum class Alphabet { kCodeLengths, kLiterals, kDistances };

// Builds the table of a canonical code from its lengths (at most 288 symbols); false for a set
// of lengths zlib refuses: over-subscribed, or incomplete unless it is a single code of one bit
// (or no code at all), which RFC 1951 allows for distances. Codes no length gives decode as
// kInvalid.
bool build_table(const std::uint8_t* lengths, unsigned symbols, Alphabet alphabet, unsigned root,
                 std::uint32_t* table, std::size_t table_size);

// The entry for the code at the front of bits (at least 15 of them valid).
inline std::uint32_t look_up(const std::uint32_t* table, unsigned root, std::uint64_t bits) {
  std::uint32_t e = table[bits & ((1u << root) - 1)];
  if (kind_of(e) == kSubtable) e = table[value_of(e) + ((bits >> root) & ((1u << extra_bits(e)) - 1))];
  return e;
}

}  // namespace kovra::huffman
