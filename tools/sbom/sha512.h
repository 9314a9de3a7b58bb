// SHA-512 and SHA-384 (FIPS 180-4), for the hashes requirements and lock files pin besides SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sbom/sha2_blocks.h"

namespace kovra::sbom {

class Sha512 {
 public:
  // SHA-384 is SHA-512 from other initial values, its digest cut to 48 bytes.
  explicit Sha512(bool sha384 = false);
  void add(std::span<const std::uint8_t> bytes);
  std::string hex_digest() const;  // of everything added so far, lower case

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint64_t, 8> state_;
  Sha2Blocks<128> blocks_;
  bool sha384_;
};

}  // namespace kovra::sbom
