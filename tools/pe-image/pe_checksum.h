// The optional header's CheckSum: 16-bit words of the whole file added with end-around carry,
// the CheckSum field itself counted as zero, plus the file length.
#pragma once

#include <cstdint>
#include <span>

namespace kovra {

// Fed the file's bytes in order, in pieces of any length, so a large file needs no buffer.
class PeChecksum {
 public:
  explicit PeChecksum(std::uint64_t checksum_offset) : field_(checksum_offset) {}

  void add(std::span<const std::uint8_t> bytes);
  // The CheckSum for the bytes added so far, taken as the whole file.
  std::uint32_t value() const;

 private:
  std::uint64_t field_;
  std::uint64_t position_ = 0;
  std::uint64_t sum_ = 0;  // folded now and then, so it never comes near wrapping
};

std::uint32_t pe_checksum(std::span<const std::uint8_t> file, std::uint64_t checksum_offset);

}  // namespace kovra
