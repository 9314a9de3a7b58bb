// SHA-256 (FIPS 180-4), for the hashes a bill of materials gives of the files a build read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sbom/sha2_blocks.h"

namespace kovra::sbom {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  void add(std::span<const std::uint8_t> bytes);
  Sha256Digest digest() const;  // of everything added so far; adding may go on

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Sha2Blocks<64> blocks_;
};

// Lower-case hex digits, as sha256sum prints them.
std::string hex_text(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace kovra::sbom
