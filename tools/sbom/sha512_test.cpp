// Digests as Python's hashlib.sha512 and sha384 give them (FIPS 180-4's own examples among
// them), at the lengths where the padding takes a second block, whole and in uneven pieces.
#include "sbom/sha512.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra::sbom {
namespace {

// Checks Sha512 in both its modes against known digests, with the input cut into pieces of several
// sizes. vectors builds the inputs and their expected hex; the test feeds each piece to one
// SHA-512 and one SHA-384 hasher and compares both digests after the last piece.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

struct Vector {
  std::vector<std::uint8_t> input;
  const char* sha512;
  const char* sha384;
};

std::vector<Vector> vectors() {
  // This becomes 768 bytes, exactly six 128-byte blocks, so no byte is left waiting and the
  // padding makes a block of its own.
  std::vector<std::uint8_t> every_byte;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<std::uint8_t>(b));
  }
  // With 111 bytes, the 0x80 and the 16-byte length just fill one block (111 + 1 + 16 = 128); the
  // 112-byte text before it needs a second. A million bytes leave 64 after 7812 blocks.
  return {
      {{},
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {bytes_of("abc"),
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {std::vector<std::uint8_t>(111, 'x'),
       "9a2a120825c2319867758ec277924f6faa254968bf752046dacdd948d8ad299b10359fd04bfd7d3810b5fa1b16a294236138baff981cbb85248478053ac4d3dd",
       "dfec6588f894c2b089119e1884a23941e5aa69ed38702839cf7352ac6d155d315693bb5d26b7468d8b69ecf4631ef419"},
      {std::vector<std::uint8_t>(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b",
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
      {every_byte,
       "f1721f49518ee462a3d81def26d81037cd474b4254b85ad7c8f1509594d0177bbb996ee9625813852bacac108c2a72c83a8587050fec1dcda64730d6470953e6",
       "6bee04118003cf5630ccb22cdb53f78dc079231c7d09209955dfc34234cbab03d41da198e30bf1e77ef8b289ddd794ec"},
  };
}

TEST(Sha512, DigestsMatchHashlibWholeAndInPieces) {
  for (const Vector& v : vectors()) {
    // One more than the size puts the whole input in a single add. 127 and 129 miss a block by one
    // byte, so the fill level shifts from add to add: with 127, the second add completes the block
    // with one byte and keeps 126.
    for (std::size_t piece : {v.input.size() + 1, std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{129}}) {
      Sha512 sha512, sha384(true);
      // For the empty input the loop makes no add call, so the digests come from the padding
      // alone.
      for (std::size_t at = 0; at < v.input.size(); at += piece) {
        const auto part = std::span(v.input).subspan(at, std::min(piece, v.input.size() - at));
        sha512.add(part);
        sha384.add(part);
      }
      EXPECT_EQ(sha512.hex_digest(), v.sha512) << v.input.size() << " bytes in pieces of " << piece;
      EXPECT_EQ(sha384.hex_digest(), v.sha384) << v.input.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace kovra::sbom
