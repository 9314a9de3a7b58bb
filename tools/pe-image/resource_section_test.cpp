// Writing a new resource tree into small PE images: in place, grown with the relocations moved
// behind it, added to an image without resources, and the layouts refused.
#include "pe-image/resource_section.h"

#include <gtest/gtest.h>

#include <cstring>

#include "package/pe_image.h"
#include "pe-image/pe_checksum.h"

namespace kovra::pe {
namespace {

// Builds small PE32+ images byte by byte, hands them to write_image_resources with a new tree, and
// examines the bytes or the message that come back. make_image lays out the headers and sections
// through put, and the resources in it come from the same tree writer the product uses. Results
// that should succeed go through check_image, which reads the headers and the tree again and
// compares the checksum and image size. Each test then adds the addresses and offsets expected of
// its own layout. The images exist only in memory, so no test depends on a file.
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// The signature is at 0x40; its 4 bytes and the 20-byte file header put the optional header at
// 0x58.
constexpr std::size_t kOptionalHeader = 0x40 + 24;
// A PE32+ optional header has 112 fixed bytes and here 16 directories of 8 bytes, 240 in all, so
// the section table starts at 0x148.
constexpr std::size_t kSectionTable = kOptionalHeader + 240;

// Writes the low `count` bytes of the value, lowest first, as PE fields are stored. The bytes must
// already exist: nothing here grows the vector.
void put(Bytes& b, std::size_t at, std::uint64_t value, int count = 4) {
  for (int i = 0; i < count; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The top byte is cast before its shift because a byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int.
std::uint32_t get(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct Section {
  std::string name;
  Bytes raw;  // padded to the file alignment when the image is made
};

// A PE32+ image with the sections one after another; ".rsrc" and ".reloc" get their directories.
Bytes make_image(std::vector<Section> sections) {
  // The headers take 0x400 zeroed bytes, two file alignment units, so the first section's data
  // start at 0x400.
  Bytes image(0x400, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put(image, 0x3c, 0x40);
  std::memcpy(&image[0x40], "PE\0\0", 4);
  put(image, 0x44, 0x8664, 2);
  put(image, 0x46, sections.size(), 2);
  put(image, 0x54, 240, 2);
  put(image, kOptionalHeader, 0x20b, 2);
  put(image, kOptionalHeader + 32, kSectionAlignment);
  put(image, kOptionalHeader + 36, kFileAlignment);
  put(image, kOptionalHeader + 60, 0x400);
  put(image, kOptionalHeader + 108, 16);
  std::uint32_t address = kSectionAlignment;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    Section& s = sections[i];
    const std::size_t header = kSectionTable + 40 * i;
    // The name field has 8 bytes and the copy is not bounded; the longest name used here,
    // ".reloc", has 6, and the zeros already there pad it.
    std::memcpy(&image[header], s.name.data(), s.name.size());
    put(image, header + 8, s.raw.size());
    put(image, header + 12, address);
    // Rounds up to whole file alignment units: the 0x300 bytes of .text take 0x400 in the file.
    // The header keeps both sizes, the exact one at +8 and this one at +16.
    const std::size_t raw = (s.raw.size() + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    put(image, header + 16, raw);
    put(image, header + 20, image.size());
    put(image, header + 36, 0x40000040);
    if (s.name == ".rsrc") {
      // resources() wrote its tree for address 0, so it is read back with that base and written
      // again for the real one. Only the RVAs in the data entries change, not the length, so the
      // sizes already put in the header stay right.
      s.raw = write_resource_tree(read_resource_tree(s.raw, 0, 0).value_or(ResourceTree{}), address);
      put(image, kOptionalHeader + 112 + 2 * 8, address);
      put(image, kOptionalHeader + 112 + 2 * 8 + 4, s.raw.size());
    }
    if (s.name == ".reloc") {
      put(image, kOptionalHeader + 112 + 5 * 8, address);
      put(image, kOptionalHeader + 112 + 5 * 8 + 4, s.raw.size());
    }
    image.insert(image.end(), s.raw.begin(), s.raw.end());
    image.resize(image.size() + raw - s.raw.size(), 0);
    // Each section starts on a fresh page: after .text at 0x1000 with 0x400 raw bytes, the next
    // one is at 0x2000.
    address += static_cast<std::uint32_t>((raw + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment);
  }
  put(image, kOptionalHeader + 56, address);
  return image;
}

// One resource needs three 24-byte tables and a 16-byte data entry, so its data start at 88 and
// resources(10) is 98 bytes long.
Bytes resources(std::size_t size) {
  return write_resource_tree({{ResourceId::of(24), ResourceId::of(1), 0, 0, Bytes(size, 'm')}}, 0);
}
// One relocation block for the first page of .text.
const Bytes kRelocations = {0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x00, 0xA0, 0, 0};
// The size is no multiple of the file alignment, so the section has padding behind it in the file.
const Bytes kText(0x300, 0xCC);

// Type 24 is listed before type 16 on purpose of order: the writer has to sort them, and
// check_image expects them sorted.
ResourceTree tree_of(std::size_t size) { return {{ResourceId::of(24), ResourceId::of(1), 0, 0, Bytes(size, 'n')}, {ResourceId::of(16), ResourceId::of(1), 0x409, 0, Bytes(9, 'v')}}; }

// The image as a loader would see it: the headers walked, the tree read back, the checksum right.
PeImage check_image(const Bytes& image, const ResourceTree& tree) {
  auto pe = read_pe_image(image);
  EXPECT_TRUE(pe);
  if (!pe) return {};
  auto back = read_image_resources(image);
  EXPECT_TRUE(back) << back.error();
  if (back) {
    ResourceTree sorted = tree;
    // Comparing types alone is enough, as no tree passed in here holds two resources of one type.
    std::sort(sorted.begin(), sorted.end(), [](const Resource& a, const Resource& b) { return a.type < b.type; });
    EXPECT_EQ(back->size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size() && i < back->size(); ++i) EXPECT_EQ((*back)[i].data, sorted[i].data);
  }
  EXPECT_EQ(pe->checksum, pe_checksum(image, pe->checksum_offset));
  const PeSection& last = pe->sections.back();
  // The image must end at the page boundary after its last section: 12 bytes of relocations at
  // 0x5000 give 0x6000.
  EXPECT_EQ(pe->size_of_image, (last.virtual_address + last.virtual_size + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment);
  return *pe;
}

// The new tree takes 276 bytes where the old one took 788, so the section keeps its 0x400 raw
// bytes and nothing behind it shifts. Its exact size changes, in the section header and in the
// directory entry.
TEST(ResourceSection, ATreeThatFitsIsWrittenInPlace) {
  Bytes image = make_image({{".text", kText}, {".rsrc", resources(700)}, {".reloc", kRelocations}});
  auto out = write_image_resources(image, tree_of(100));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), image.size());
  PeImage pe = check_image(*out, tree_of(100));
  // Only the resource bytes and three header fields differ.
  const PeSection& rsrc = pe.sections[1];
  for (std::size_t i = 0; i < image.size(); ++i) {
    const bool allowed = (i >= rsrc.raw_pointer && i < rsrc.raw_pointer + rsrc.raw_size) ||
                         (i >= rsrc.header_offset + 8 && i < rsrc.header_offset + 12) ||
                         (i >= pe.directory(2).entry_offset + 4 && i < pe.directory(2).entry_offset + 8) ||
                         (i >= pe.checksum_offset && i < pe.checksum_offset + 4);
    if (!allowed) {
      ASSERT_EQ((*out)[i], image[i]) << "byte " << i;
    }
  }
}

// GNU ld may record the resource section's raw size short of the file alignment (when it merges
// the resources of two .rc files); the relocations then start at the aligned end.
TEST(ResourceSection, AGrownTreeMovesTheRelocationsBehindIt) {
  for (bool short_raw_size : {false, true}) {
    SCOPED_TRACE(short_raw_size ? "raw size short of the alignment" : "aligned raw size");
    Bytes image = make_image({{".text", kText}, {".rsrc", resources(10)}, {".reloc", kRelocations}});
    // The raw size field of the second section header, the one of .rsrc.
    const std::size_t rsrc_raw_size = kSectionTable + 40 + 16;
    // Records 98 + 0x18 = 122 bytes in place of 0x200, while the relocations stay where they were
    // in the file.
    if (short_raw_size) put(image, rsrc_raw_size, resources(10).size() + 0x18);
    const std::uint32_t old_raw = get(image, rsrc_raw_size);
    auto out = write_image_resources(image, tree_of(0x2345));
    ASSERT_TRUE(out) << out.error();
    PeImage pe = check_image(*out, tree_of(0x2345));
    ASSERT_EQ(pe.sections.size(), 3u);
    const PeSection& rsrc = pe.sections[1];
    const PeSection& reloc = pe.sections[2];
    EXPECT_EQ(rsrc.virtual_address, 0x2000u);
    // The tree takes 0x23F5 bytes, three pages from 0x2000, which moves the relocations from
    // 0x3000 to 0x5000.
    EXPECT_EQ(reloc.virtual_address, 0x5000u);
    EXPECT_EQ(pe.directory(5).address, 0x5000u);
    EXPECT_EQ(pe.directory(5).size, kRelocations.size());
    EXPECT_EQ(reloc.raw_pointer, rsrc.raw_pointer + rsrc.raw_size);
    EXPECT_EQ(Bytes(out->begin() + reloc.raw_pointer, out->begin() + reloc.raw_pointer + kRelocations.size()), kRelocations);
    EXPECT_EQ(out->size(), reloc.raw_pointer + reloc.raw_size);
    // Everything before the resource section, headers aside, is as it was.
    EXPECT_TRUE(std::equal(image.begin() + 0x400, image.begin() + rsrc.raw_pointer, out->begin() + 0x400));
    // SizeOfInitializedData must grow by the difference from the recorded raw size, which is 122
    // and not 0x200 in the short case.
    EXPECT_EQ(get(*out, kOptionalHeader + 8) - get(image, kOptionalHeader + 8), rsrc.raw_size - old_raw);
  }
}

// The new section takes 0x2000, the first page after .text. Where relocations exist they held that
// address before, so they have to move up a page.
TEST(ResourceSection, AnImageWithoutResourcesGetsASectionBeforeItsRelocations) {
  for (bool with_relocations : {true, false}) {
    std::vector<Section> sections = {{".text", kText}};
    if (with_relocations) sections.push_back({".reloc", kRelocations});
    Bytes image = make_image(sections);
    auto out = write_image_resources(image, tree_of(50));
    ASSERT_TRUE(out) << out.error();
    PeImage pe = check_image(*out, tree_of(50));
    ASSERT_EQ(pe.sections.size(), sections.size() + 1);
    EXPECT_EQ(pe.sections[1].name_view(), ".rsrc");
    EXPECT_EQ(pe.sections[1].virtual_address, 0x2000u);
    EXPECT_EQ(pe.directory(2).address, 0x2000u);
    if (with_relocations) {
      EXPECT_EQ(pe.sections[2].name_view(), ".reloc");
    }
  }
}

// Each tree written here needs room its image cannot give, and the exact message shows which check
// refused it. The second case names its last section .reloc, but its block covers page 0x2000,
// where the resources themselves lie.
TEST(ResourceSection, RefusesLayoutsItCannotGrow) {
  struct Case {
    const char* what;
    Bytes image;
    std::string message;
  } cases[] = {
      {"data after the resources", make_image({{".text", kText}, {".rsrc", resources(10)}, {".data", Bytes(16, 1)}}),
       "has a section after its resources that cannot move"},
      {"relocations inside the resources",
       make_image({{".text", kText}, {".rsrc", resources(10)}, {".reloc", {0x00, 0x20, 0, 0, 12, 0, 0, 0, 0, 0xA0, 0, 0}}}),
       "has a section after its resources that cannot move"},
      {"bytes after the last section", [] { Bytes b = make_image({{".text", kText}, {".rsrc", resources(10)}}); b.push_back(1); return b; }(),
       "has bytes after its last section"},
      {"not a PE image", Bytes(600, 'M'), "is not a PE image"},
  };
  for (const Case& c : cases) {
    // Data of 0x3000 bytes cannot fit the 0x200 raw bytes of .rsrc, so the writer has to try to
    // grow the section.
    auto out = write_image_resources(c.image, tree_of(0x3000));
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.message) << c.what;
  }
  // No room left for another header: the section table reaches the end of the headers.
  Bytes full = make_image({{".text", kText}});
  // The section count still says one; only the bytes where a second header would go are taken, up
  // to the first section's data at 0x400.
  std::memset(&full[kSectionTable + 40], 'x', 0x400 - kSectionTable - 40);
  EXPECT_EQ(write_image_resources(full, tree_of(1)).error(), "has no room for another section header");
}

}  // namespace
}  // namespace kovra::pe
