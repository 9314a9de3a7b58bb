// The CheckSum worked out by hand on small files; the value on real launchers is checked against
// pefile in the signing tests.
#include "pe-image/pe_checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace kovra {
namespace {

TEST(PeChecksum, SmallFilesWorkedOutByHand) {
  struct Case {
    std::vector<std::uint8_t> file;
    std::uint64_t field;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{}, 100, 0},
      {{0x01, 0x02, 0x03}, 100, 0x0201 + 0x0003 + 3},         // an odd last byte is a low byte
      {{0xff, 0xff, 0x02, 0x00}, 100, 0x0002 + 4},            // 0xffff + 2 carries round to 2
      {{0xff, 0xff, 0xff, 0xff}, 100, 0xffff + 4},            // folds to 0xffff, not to 0
      {{0x10, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0x20, 0x00}, 2, 0x0030 + 8},  // the field counts as zero
      {{0x10, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0x20, 0x00}, 3, 0x0010 + 0x00aa + 8},  // skipped by byte, not by word
  };
  for (const Case& c : cases) EXPECT_EQ(pe_checksum(c.file, c.field), c.expected);
}

TEST(PeChecksum, PiecesOfAnyLengthGiveTheWholeFilesValue) {
  std::vector<std::uint8_t> file(10007);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::uint32_t whole = pe_checksum(file, 0xd8);
  for (std::size_t piece : {1u, 3u, 216u, 217u, 4096u}) {
    PeChecksum checksum(0xd8);
    for (std::size_t at = 0; at < file.size(); at += piece) {
      checksum.add(std::span(file).subspan(at, std::min(piece, file.size() - at)));
    }
    EXPECT_EQ(checksum.value(), whole) << piece;
  }
}

}  // namespace
}  // namespace kovra
