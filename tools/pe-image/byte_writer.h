// Little-endian output for the resource writers: a growing byte vector, padded to alignments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "package/little_endian.h"

namespace kovra::pe {

class ByteWriter {
 public:
  std::size_t size() const { return bytes_.size(); }
  void align(std::size_t to) { bytes_.resize((bytes_.size() + to - 1) / to * to, 0); }
  void u16(std::uint32_t value) { append_le(bytes_, value, 2); }
  void u32(std::uint32_t value) { append_le(bytes_, value, 4); }
  void append(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 protected:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kovra::pe
