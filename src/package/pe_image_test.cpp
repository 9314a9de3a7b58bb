// The PE header walk over headers laid out here by hand, field by field, and over every way of
// cutting or bending them.
#include "package/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "report/error_text.h"

namespace kovra {
namespace {

// Writes the low 16 bits of `v` and drops the rest. The vector must already reach past `at + 1`,
// since the index is not checked.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t kLfanew = 0x80;
// 4 bytes of signature and 20 of COFF header after 0x80, so the optional header starts at 152.
constexpr std::size_t kOpt = kLfanew + 24;

// A PE32+ header as a linker lays it out: DOS header, "PE\0\0" at 0x80, a COFF header, an
// optional header of 240 bytes with 16 directories, and two section headers.
std::vector<std::uint8_t> pe32_plus() {
  // The headers take 472 of these 1024 bytes. Fields not set below read as 0, and the room behind
  // lets a case bend one field without running off the end at once.
  std::vector<std::uint8_t> b(0x400, 0);
  b[0] = 'M', b[1] = 'Z';
  put32(b, 0x3c, kLfanew);
  std::memcpy(&b[kLfanew], "PE\0\0", 4);
  put16(b, kLfanew + 4, 0x8664);   // machine
  put16(b, kLfanew + 6, 2);        // sections
  put16(b, kLfanew + 20, 240);     // optional header size
  put16(b, kLfanew + 22, 0x22);    // characteristics
  put16(b, kOpt, 0x20b);
  put32(b, kOpt + 32, 0x1000);     // section alignment
  put32(b, kOpt + 36, 0x200);      // file alignment
  put32(b, kOpt + 56, 0x3000);     // size of image
  put32(b, kOpt + 60, 0x400);      // size of headers
  put32(b, kOpt + 64, 0x1234abcd); // checksum
  // The directory count, in the last four bytes of the 112-byte fixed part. 112 + 16 * 8 = 240
  // fills the declared size exactly.
  put32(b, kOpt + 108, 16);
  // The table starts at 112 with 8 bytes an entry, so this is index 4, kCertificateDirectory.
  put32(b, kOpt + 112 + 4 * 8, 0x2200);     // certificate table: file offset
  put32(b, kOpt + 112 + 4 * 8 + 4, 0x0588); // and size
  // 152 + 240 = 392, with the second section header 40 bytes further on.
  const std::size_t sections = kOpt + 240;
  std::memcpy(&b[sections], ".text\0\0\0", 8);
  put32(b, sections + 8, 0x1a00);
  put32(b, sections + 12, 0x1000);
  put32(b, sections + 16, 0x1c00);
  put32(b, sections + 20, 0x400);
  put32(b, sections + 36, 0x60000020);
  std::memcpy(&b[sections + 40], ".rsrcxyz", 8);  // all eight used: no terminator
  put32(b, sections + 40 + 12, 0x2000);
  return b;
}

TEST(PeImage, ReadsEveryFieldOfAHandMadeHeader) {
  // The vector is a temporary that ends with this statement. The image may still be read below,
  // because it holds copies of the fields and offsets, not views.
  auto image = read_pe_image(pe32_plus());
  ASSERT_TRUE(image) << error_text(image.error());
  EXPECT_EQ(image->nt_headers_offset, kLfanew);
  EXPECT_EQ(image->machine, 0x8664);
  EXPECT_EQ(image->characteristics, 0x22);
  EXPECT_TRUE(image->is_pe32_plus());
  EXPECT_EQ(image->section_alignment, 0x1000u);
  EXPECT_EQ(image->file_alignment, 0x200u);
  EXPECT_EQ(image->size_of_image, 0x3000u);
  EXPECT_EQ(image->size_of_image_offset, kOpt + 56);
  EXPECT_EQ(image->size_of_headers, 0x400u);
  EXPECT_EQ(image->checksum, 0x1234abcdu);
  EXPECT_EQ(image->checksum_offset, kOpt + 64);
  ASSERT_EQ(image->directories.size(), 16u);
  PeDataDirectory certificates = image->directory(kCertificateDirectory);
  EXPECT_EQ(certificates.address, 0x2200u);
  EXPECT_EQ(certificates.size, 0x588u);
  EXPECT_EQ(certificates.entry_offset, kOpt + 112 + 32);
  // Index 40 lies beyond the 16 entries and gives an empty entry.
  EXPECT_EQ(image->directory(40).size, 0u);
  ASSERT_EQ(image->sections.size(), 2u);
  EXPECT_EQ(image->section_table_offset, kOpt + 240);
  EXPECT_EQ(image->sections[0].name_view(), ".text");
  EXPECT_EQ(image->sections[0].virtual_size, 0x1a00u);
  EXPECT_EQ(image->sections[0].virtual_address, 0x1000u);
  EXPECT_EQ(image->sections[0].raw_size, 0x1c00u);
  EXPECT_EQ(image->sections[0].raw_pointer, 0x400u);
  EXPECT_EQ(image->sections[0].characteristics, 0x60000020u);
  EXPECT_EQ(image->sections[1].name_view(), ".rsrcxyz");
  EXPECT_EQ(image->sections[1].header_offset, kOpt + 240 + 40);
  EXPECT_EQ(image->headers_end, kOpt + 240 + 80);
}

TEST(PeImage, ReadsAPe32HeaderWithItsShorterFixedPart) {
  auto b = pe32_plus();
  put16(b, kOpt, 0x10b);
  // 224 = 96 + 16 * 8, the PE32 fixed part with a full table. The section table is then taken 16
  // bytes before the place where pe32_plus wrote it, so only its offset is checked here, not its
  // names.
  put16(b, kLfanew + 20, 224);
  put32(b, kOpt + 92, 16);
  put32(b, kOpt + 96 + 4 * 8, 0x777);
  auto image = read_pe_image(b);
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->is_pe32_plus());
  EXPECT_EQ(image->checksum_offset, kOpt + 64);
  EXPECT_EQ(image->directory(kCertificateDirectory).address, 0x777u);
  EXPECT_EQ(image->directory(kCertificateDirectory).entry_offset, kOpt + 96 + 32);
  EXPECT_EQ(image->section_table_offset, kOpt + 224);
}

TEST(PeImage, ADeclaredShortDirectoryTableIsKeptShort) {
  auto b = pe32_plus();
  // The bytes of entry 4 still hold 0x2200 in the buffer. The 0 expected below shows that the
  // declared count decides, not what lies behind the table.
  put32(b, kOpt + 108, 3);
  auto image = read_pe_image(b);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->directories.size(), 3u);
  EXPECT_EQ(image->directory(kCertificateDirectory).address, 0u);
}

TEST(PeImage, MalformedHeadersAreNotAnImage) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer, which also
    // settles the type of their auto parameter.
    void (*bend)(std::vector<std::uint8_t>&);
  };
  // Each case breaks one field of a good header. With e_lfanew at 0x400 - 20 only 20 of the 24
  // bytes needed remain, and 110 bytes are two short of the PE32+ fixed part. An e_lfanew of
  // 0xfffffffc plus 24 would wrap to 0x14 in 32 bits and seem to lie inside the buffer.
  const Case cases[] = {
      {"no MZ", [](auto& b) { b[1] = 'X'; }},
      {"e_lfanew past the end", [](auto& b) { put32(b, 0x3c, 0x400); }},
      {"e_lfanew near 2^32", [](auto& b) { put32(b, 0x3c, 0xfffffffc); }},
      {"e_lfanew leaves no room for the COFF header", [](auto& b) { put32(b, 0x3c, 0x400 - 20); }},
      {"no PE signature", [](auto& b) { b[kLfanew + 2] = 1; }},
      {"unknown magic", [](auto& b) { put16(b, kOpt, 0x107); }},
      {"optional header too short for PE32+", [](auto& b) { put16(b, kLfanew + 20, 110); }},
      {"optional header of one byte", [](auto& b) { put16(b, kLfanew + 20, 1); }},
      {"optional header past the end", [](auto& b) { put16(b, kLfanew + 20, 0xffff); }},
      {"more directories than the header holds", [](auto& b) { put32(b, kOpt + 108, 17); }},
      {"directory count near 2^32", [](auto& b) { put32(b, kOpt + 108, 0xffffffff); }},
      {"section table past the end", [](auto& b) { put16(b, kLfanew + 6, 0xffff); }},
  };
  for (const Case& c : cases) {
    // A fresh header for each case, so that no bend carries over into the next.
    auto b = pe32_plus();
    c.bend(b);
    auto image = read_pe_image(b);
    // ASSERT, since the next line reads the error, which exists only when the walk failed.
    ASSERT_FALSE(image) << c.what;
    EXPECT_EQ(image.error().message(), kNotPeImage) << c.what;
  }
}

// Run under the sanitizers, this is the bounds check: every prefix shorter than the headers is
// refused, and reading none of them touches a byte past its end.
TEST(PeImage, EveryCutThroughTheHeadersIsRefused) {
  const auto whole = pe32_plus();
  // 152 + 240 + 80 = 472, the end of the second section header.
  const std::size_t end = kOpt + 240 + 80;
  for (std::size_t length = 0; length < end; ++length) {
    // A vector of its own for each length, not a span over `whole`: a read past the cut then
    // leaves the allocation, where the sanitizer can see it.
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(read_pe_image(cut)) << length;
  }
  // Exactly the headers and nothing more are enough, though the size-of-headers field says 0x400:
  // the walk does not hold that field against the bytes it is given.
  std::vector<std::uint8_t> exact(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(end));
  EXPECT_TRUE(read_pe_image(exact));
}

}  // namespace
}  // namespace kovra
