// Digests as Python's hashlib.sha256 gives them (FIPS 180-4's own examples among them), whole
// and fed in uneven pieces across block boundaries.
#include "sbom/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra::sbom {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

struct Vector {
  std::vector<std::uint8_t> input;
  const char* digest;
};

std::vector<Vector> vectors() {
  std::vector<std::uint8_t> every_byte;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<std::uint8_t>(b));
  }
  return {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block's padding.
      {bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::vector<std::uint8_t>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {every_byte, "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363"},
  };
}

TEST(Sha256, DigestsMatchHashlib) {
  for (const Vector& v : vectors()) {
    EXPECT_EQ(sha256_hex(v.input), v.digest) << v.input.size() << " bytes";
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  for (const Vector& v : vectors()) {
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u}) {
      Sha256 hasher;
      for (std::size_t at = 0; at < v.input.size(); at += piece) {
        hasher.add(std::span(v.input).subspan(at, std::min(piece, v.input.size() - at)));
      }
      EXPECT_EQ(hex_text(hasher.digest()), v.digest) << v.input.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kovra::sbom
