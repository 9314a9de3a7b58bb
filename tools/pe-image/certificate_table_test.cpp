// Dropping a template's certificate table, on a header laid out here by hand.
#include "pe-image/certificate_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "package/package_end.h"

namespace kovra {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kOpt = 0x40 + 24;
constexpr std::size_t kEntry = kOpt + 112 + 4 * 8;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A PE32+ header in 0x200 bytes, a section's worth of bytes ending in zeros, and a table.
Bytes signed_template(std::uint32_t table_size = 0x20) {
  Bytes b(0x420, 0);
  b[0] = 'M', b[1] = 'Z';
  put32(b, 0x3c, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  b[0x44] = 0x64, b[0x45] = 0x86, b[0x46] = 1, b[0x54] = 240;
  b[kOpt] = 0x0b, b[kOpt + 1] = 0x02;
  put32(b, kOpt + 108, 16);
  b[0x200] = 0xc3;
  put32(b, kEntry, 0x400);
  put32(b, kEntry + 4, table_size);
  std::fill(b.begin() + 0x400, b.end(), 0x30);
  return b;
}

TEST(CertificateTable, ASignedTemplateLosesTableAndEntry) {
  Bytes b = signed_template();
  auto dropped = drop_certificate_table(b);
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, 0x20u);
  Bytes expected = signed_template();
  expected.resize(0x400);  // the zeros before the table are the section's and stay
  std::fill_n(expected.begin() + kEntry, 8, 0);
  EXPECT_EQ(b, expected);
}

TEST(CertificateTable, UnsignedImagesAndOtherBytesStayAsTheyAre) {
  Bytes unsigned_image = signed_template();
  put32(unsigned_image, kEntry, 0);
  put32(unsigned_image, kEntry + 4, 0);
  for (Bytes b : {unsigned_image, Bytes{'M', 'Z'}, Bytes(100, 0x41)}) {
    const Bytes before = b;
    auto dropped = drop_certificate_table(b);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, 0u);
    EXPECT_EQ(b, before);
  }
}

TEST(CertificateTable, ATableThatDoesNotEndTheFileIsRefused) {
  for (std::uint32_t size : {0x1fu, 0x21u}) {
    Bytes b = signed_template(size);
    const Bytes before = b;
    EXPECT_FALSE(drop_certificate_table(b)) << size;
    EXPECT_EQ(b, before);
  }
}

// An entry with an address but size 0 names no table: the launcher, list and verify read the
// file as unsigned, and the build copies it as it is rather than refusing it.
TEST(CertificateTable, AnEntryOfSizeZeroIsReadAlikeByBuildAndLauncher) {
  Bytes b = signed_template(0);
  const Bytes before = b;
  EXPECT_FALSE(package_end_of(b).is_signed());
  EXPECT_EQ(package_end_of(b).trailer_end, b.size());
  auto dropped = drop_certificate_table(b);
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, 0u);
  EXPECT_EQ(b, before);
}

}  // namespace
}  // namespace kovra
