#include "report/program_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return bytes;
}

// Made by binutils' windres -c 65001 from:
//   1 VERSIONINFO FILEVERSION 1,2,0,0 PRODUCTVERSION 1,2,0,0
//   BLOCK "StringFileInfo" { BLOCK "040904b0" { VALUE "CompanyName", "Nümunə MMC"
//     VALUE "FileDescription", "Salam dünya"  VALUE "ProductName", "Salam" } }
//   BLOCK "VarFileInfo" { VALUE "Translation", 0x409, 1200 }
const std::vector<std::uint8_t> kWindresFull = from_hex(
    "800134000000560053005f00560045005200530049004f004e005f0049004e0046004f0000000000bd04effe00000100"
    "0200010000000000020001000000000000000000000000000000000000000000000000000000000000000000e0000000"
    "010053007400720069006e006700460069006c00650049006e0066006f000000bc000000010030003400300039003000"
    "340062003000000036000b00010043006f006d00700061006e0079004e0061006d006500000000004e00fc006d007500"
    "6e00590220004d004d0043000000000040000c000100460069006c006500440065007300630072006900700074006900"
    "6f006e0000000000530061006c0061006d0020006400fc006e007900610000002c0006000100500072006f0064007500"
    "630074004e0061006d00650000000000530061006c0061006d000000440000000100560061007200460069006c006500"
    "49006e0066006f00000000002400040000005400720061006e0073006c006100740069006f006e00000000000904b004");

// The same tool: an empty FileDescription, then ProductName "Hesab", no VarFileInfo.
const std::vector<std::uint8_t> kWindresProductOnly = from_hex(
    "f00034000000560053005f00560045005200530049004f004e005f0049004e0046004f0000000000bd04effe00000100"
    "000001000000000000000000000000000000000000000000000000000000000000000000000000000000000094000000"
    "010053007400720069006e006700460069006c00650049006e0066006f00000070000000010030003400300039003000"
    "34006200300000002a0001000100460069006c0065004400650073006300720069007000740069006f006e0000000000"
    "000000002c0006000100500072006f0064007500630074004e0061006d00650000000000480065007300610062000000");

TEST(VersionResourceName, TakesTheFileDescriptionElseTheProductName) {
  EXPECT_EQ(version_resource_name(kWindresFull), "Salam dünya");
  EXPECT_EQ(version_resource_name(kWindresProductOnly), "Hesab");
}

TEST(VersionResourceName, GivesNothingForABlockWithoutEither) {
  // The first block cut after its fixed part: a root with no children at all.
  std::vector<std::uint8_t> root_only(kWindresFull.begin(), kWindresFull.begin() + 92);
  root_only[0] = 92;
  root_only[1] = 0;
  EXPECT_EQ(version_resource_name(root_only), std::nullopt);
  std::vector<std::uint8_t> wrong_key = kWindresFull;
  wrong_key[6] = 'W';  // "WS_VERSION_INFO"
  EXPECT_EQ(version_resource_name(wrong_key), std::nullopt);
  EXPECT_EQ(version_resource_name({}), std::nullopt);
}

TEST(VersionResourceName, SurvivesEveryTruncationAndLengthDamage) {
  // A cut block keeps its stated length, which then runs past the end: nothing is read there.
  for (std::size_t size = 0; size < kWindresFull.size(); ++size) {
    std::vector<std::uint8_t> cut(kWindresFull.begin(), kWindresFull.begin() + static_cast<long>(size));
    EXPECT_EQ(version_resource_name(cut), std::nullopt) << size;
  }
  // Each length and value length in turn made 0xFFFF or 0: a damaged child ends the search.
  for (std::size_t at = 0; at + 1 < kWindresFull.size(); at += 2) {
    for (std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0}}) {
      std::vector<std::uint8_t> damaged = kWindresFull;
      damaged[at] = damaged[at + 1] = value;
      auto name = version_resource_name(damaged);
      if (name) {
        EXPECT_FALSE(name->empty());
      }
    }
  }
}

}  // namespace
}  // namespace kovra
