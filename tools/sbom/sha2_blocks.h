// The input side SHA-256 and SHA-512 share: whole blocks handed to the block function, the rest
// kept until more comes, and the closing padding with the message's length in bits.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace kovra::sbom {

template <std::size_t BlockSize>
class Sha2Blocks {
 public:
  template <class Compress>
  void add(std::span<const std::uint8_t> bytes, Compress compress) {
    length_ += bytes.size();
    std::size_t at = 0;
    if (used_ != 0) {
      const std::size_t take = std::min(bytes.size(), BlockSize - used_);
      std::memcpy(block_.data() + used_, bytes.data(), take);
      used_ += take;
      at = take;
      if (used_ < BlockSize) return;
      compress(block_.data());
      used_ = 0;
    }
    for (; bytes.size() - at >= BlockSize; at += BlockSize) compress(bytes.data() + at);
    if (at < bytes.size()) std::memcpy(block_.data(), bytes.data() + at, bytes.size() - at);
    used_ = bytes.size() - at;
  }

  // The last blocks: 0x80, zeros, and the length in bits big-endian in the block's last eighth
  // (SHA-512's length field is 16 bytes; lengths here fit the lower 8).
  template <class Compress>
  void finish(Compress compress) {
    constexpr std::size_t kLengthField = BlockSize / 8;
    const std::uint64_t bits = length_ * 8;
    std::array<std::uint8_t, 2 * BlockSize> padding{0x80};
    const std::size_t end = used_ < BlockSize - kLengthField ? BlockSize : 2 * BlockSize;
    for (int i = 0; i < 8; ++i) padding[end - used_ - 8 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    add(std::span<const std::uint8_t>(padding.data(), end - used_), compress);
  }

 private:
  std::array<std::uint8_t, BlockSize> block_{};
  std::size_t used_ = 0;      // bytes waiting in block_
  std::uint64_t length_ = 0;  // bytes; inputs beyond 2^61 bytes are not hashed here
};

}  // namespace kovra::sbom
