// The resource tree reader against a section laid out by hand, and the writer's round trip.
#include "pe-image/resource_tree.h"

#include <gtest/gtest.h>

namespace kovra::pe {
namespace {

constexpr std::uint32_t kRva = 0x5000;

// A section as linkers lay it out, written out by hand: a named type "X" (name 7, language 0,
// "hi") before the numbered type 24 (name 1, language 0x409, "<a/>"). Tables breadth first,
// then the data entries, the names, and the data on 8-byte boundaries.
const Bytes kSection = {
    // 0x00 root: one named entry, one numbered
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0,
    0xA0, 0, 0, 0x80, 0x20, 0, 0, 0x80,  // "X" (name at 0xA0) -> table 0x20
    24, 0, 0, 0, 0x38, 0, 0, 0x80,       // 24 -> table 0x38
    // 0x20 type "X": name 7 -> table 0x50
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
    7, 0, 0, 0, 0x50, 0, 0, 0x80,
    // 0x38 type 24: name 1 -> table 0x68
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
    1, 0, 0, 0, 0x68, 0, 0, 0x80,
    // 0x50 "X"/7: language 0 -> data entry 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
    0, 0, 0, 0, 0x80, 0, 0, 0,
    // 0x68 24/1: language 0x409 -> data entry 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
    0x09, 0x04, 0, 0, 0x90, 0, 0, 0,
    // 0x80 data entry: RVA 0x50A8, 2 bytes
    0xA8, 0x50, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x90 data entry: RVA 0x50B0, 4 bytes, code page 1252
    0xB0, 0x50, 0, 0, 4, 0, 0, 0, 0xE4, 0x04, 0, 0, 0, 0, 0, 0,
    // 0xA0 name "X" (one unit), padding
    1, 0, 'X', 0, 0, 0, 0, 0,
    // 0xA8 "hi", padding, 0xB0 "<a/>"
    'h', 'i', 0, 0, 0, 0, 0, 0, '<', 'a', '/', '>'};

TEST(ResourceTree, ReadsAndWritesAHandMadeSection) {
  auto tree = read_resource_tree(kSection, kRva, kRva);
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_EQ((*tree)[0].type, (ResourceId{true, 0, u"X"}));
  EXPECT_EQ((*tree)[0].name, ResourceId::of(7));
  EXPECT_EQ((*tree)[0].data, (Bytes{'h', 'i'}));
  EXPECT_EQ((*tree)[1].type, ResourceId::of(24));
  EXPECT_EQ((*tree)[1].language, 0x409u);
  EXPECT_EQ((*tree)[1].code_page, 1252u);
  EXPECT_EQ((*tree)[1].data, (Bytes{'<', 'a', '/', '>'}));
  EXPECT_EQ(write_resource_tree(*tree, kRva), kSection);
}

TEST(ResourceTree, RoundTripsManyTypesNamesAndLanguages) {
  ResourceTree tree;
  for (std::uint16_t type : {16, 3, 14}) {
    for (std::uint16_t name : {2, 1}) {
      for (std::uint32_t language : {0x409u, 0u, 0x42cu}) {
        tree.push_back({ResourceId::of(type), ResourceId::of(name), language, 0, Bytes(type + name + language % 7, 'a')});
      }
    }
  }
  tree.push_back({ResourceId{true, 0, u"ŞƏKİL"}, ResourceId{true, 0, u"B"}, 0, 0, {1}});
  tree.push_back({ResourceId{true, 0, u"ŞƏKİL"}, ResourceId{true, 0, u"A"}, 0, 0, {}});
  Bytes section = write_resource_tree(tree, kRva);
  auto back = read_resource_tree(section, kRva, kRva);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), tree.size());
  // Named first, then by number: the order a directory must list them in.
  EXPECT_EQ((*back)[0].name, (ResourceId{true, 0, u"A"}));
  EXPECT_EQ((*back)[2].type, ResourceId::of(3));
  EXPECT_EQ((*back)[2].language, 0u);
  EXPECT_EQ(write_resource_tree(*back, kRva), section);
  EXPECT_EQ(section, write_resource_tree(tree, kRva));
}

TEST(ResourceTree, RefusesTreesThatPointOutside) {
  Bytes good = write_resource_tree({{ResourceId::of(24), ResourceId::of(1), 0, 0, Bytes(5, 'm')}}, kRva);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    std::uint32_t section_rva;
  } cases[] = {
      {"count past the end", 14, 200, kRva},
      {"subdirectory outside", 20, 0x7f, kRva},
      {"data below the section", 0x48 + 1, 0x10, kRva},
      {"data size past the end", 0x48 + 5, 0x10, kRva},
      {"a leaf at the type level", 23, 0x00, kRva},
      {"a subdirectory at the language level", 0x47, 0x80, kRva},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(read_resource_tree(bad, c.section_rva, c.section_rva)) << c.what;
  }
  EXPECT_FALSE(read_resource_tree(Bytes(8, 0), kRva, kRva));
  EXPECT_FALSE(read_resource_tree(good, kRva, kRva - 1));
}

TEST(ResourceTree, BoundsATreeWhoseTablesShareSubtables) {
  // Every entry of every level points at the same next table: 2000^2 leaves from 16 kB.
  const std::size_t n = 2000;
  Bytes section(16 + 8 * n + 16 + 8 * n + 16 + 8 + 16 + 1, 0);
  auto table = [&](std::size_t at, std::size_t count, std::uint32_t target) {
    section[at + 14] = static_cast<std::uint8_t>(count);
    section[at + 15] = static_cast<std::uint8_t>(count >> 8);
    for (std::size_t i = 0; i < count; ++i) {
      for (int b = 0; b < 4; ++b) section[at + 16 + 8 * i + 4 + b] = static_cast<std::uint8_t>(target >> (8 * b));
    }
  };
  const std::size_t second = 16 + 8 * n, third = second + 16 + 8 * n, leaf = third + 24;
  table(0, n, static_cast<std::uint32_t>(second) | 0x80000000u);
  table(second, n, static_cast<std::uint32_t>(third) | 0x80000000u);
  table(third, 1, static_cast<std::uint32_t>(leaf));
  section[leaf] = 0;  // data at the section's start, size 0
  for (int b = 0; b < 4; ++b) section[leaf + b] = static_cast<std::uint8_t>(kRva >> (8 * b));
  auto tree = read_resource_tree(section, kRva, kRva);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "the resource tree holds too many entries");
  // The same with empty tables at the last level: no leaves, but as many entries to visit.
  table(third, 0, 0);
  tree = read_resource_tree(section, kRva, kRva);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "the resource tree holds too many entries");
}

}  // namespace
}  // namespace kovra::pe
