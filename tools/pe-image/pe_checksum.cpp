// The CheckSum over a file. Words are summed in 64 bits and folded to 16 at the end: the same
// value as folding after every word, since both are the sum modulo 0xffff and both are zero only
// for an all-zero file.
#include "pe-image/pe_checksum.h"

namespace kovra {
namespace {

std::uint64_t fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return sum;
}

}  // namespace

void PeChecksum::add(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    const std::uint64_t at = position_++;
    if (at - field_ < 4) continue;  // the field itself counts as zero (unsigned: below field_ wraps high)
    sum_ += (at & 1) ? std::uint64_t{byte} << 8 : byte;
  }
  // Each piece adds less than 2^24 per MiB: folding once per piece keeps the sum tiny.
  sum_ = fold(sum_);
}

std::uint32_t PeChecksum::value() const {
  // An odd last byte is a word whose high byte is zero, as it already counted. The length is
  // added modulo 2^32, as the field is 32 bits wide.
  return static_cast<std::uint32_t>(fold(sum_) + (position_ & 0xffffffffu));
}

std::uint32_t pe_checksum(std::span<const std::uint8_t> file, std::uint64_t checksum_offset) {
  PeChecksum checksum(checksum_offset);
  checksum.add(file);
  return checksum.value();
}

}  // namespace kovra
