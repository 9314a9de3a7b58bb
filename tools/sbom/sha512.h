// SHA-512 and SHA-384 (FIPS 180-4), for the hashes requirements and lock files pin besides SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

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
  std::array<std::uint8_t, 128> block_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;  // bytes; files beyond 2^61 bytes are not hashed here
  bool sha384_;
};

}  // namespace kovra::sbom
