// Reading and writing resource directories. The reader checks every offset against the section
// before it follows it and stops at three levels, so no input can make it loop or read outside.
#include "pe-image/resource_tree.h"

#include <algorithm>
#include <tuple>

#include "pe-image/byte_reader.h"
#include "pe-image/byte_writer.h"

namespace kovra::pe {
namespace {

// Converts between the nested directory tables of a resource section and a flat list sorted by
// type, name and language. Reading walks the tables depth first, carrying the current type, name
// and language down to each leaf, where the data are copied out. Writing sorts the list, groups it
// into types and names, computes the place of every piece, and then emits the pieces in that same
// order. Both directions and put_resource share one sort key, and group relies on that order.
// Offsets to tables, names and data entries count from the root directory, while a data entry
// holds an address in the loaded image.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kTableSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
// Far more than any program carries; they bound a hostile tree whose tables share subtables.
constexpr std::size_t kMostResources = 1u << 16;
// A resource with a type and a name of its own needs three entries, one per level, so a tree at
// the resource limit still stays within this one.
constexpr std::size_t kMostEntries = 3 * kMostResources;

// Tells whether `count` bytes from `at` lie inside. Testing `at` first keeps the subtraction from
// wrapping, and no sum is formed that could overflow: with 100 bytes, 20 from 90 fail because only
// 10 are left.
bool has(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t count) {
  return at <= bytes.size() && count <= bytes.size() - at;
}

// Serves one read: the entry count runs on and the tree is moved out at the end. It keeps a view
// of the section, whose bytes must stay alive meanwhile.
class TreeReader {
 public:
  TreeReader(std::span<const std::uint8_t> section, std::uint32_t section_rva, std::uint64_t root)
      : section_(section), section_rva_(section_rva), root_(root) {}

  std::expected<ResourceTree, std::string> read() {
    Resource path;
    if (auto walked = walk(0, 0, path); !walked) return std::unexpected(walked.error());
    return std::move(tree_);
  }

 private:
  // One directory table at `offset` from the root, at `level` 0 (types), 1 (names) or 2 (languages).
  std::expected<void, std::string> walk(std::uint64_t offset, int level, Resource& path) {
    const std::uint64_t at = root_ + offset;
    if (!has(section_, at, kTableSize)) return std::unexpected("a resource directory lies outside the section");
    // Named and numbered entries are counted in two fields but listed in one run. The split is not
    // used: the high bit of each entry tells which kind it is.
    const std::uint64_t count = u16_at(section_, at + 12) + std::uint64_t{u16_at(section_, at + 14)};
    if (!has(section_, at + kTableSize, count * kEntrySize)) {
      return std::unexpected("a resource directory runs past the section");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      // Counted over the whole walk, not per table, so a table reached by many entries costs again
      // on each visit, even if it leads to no leaf.
      if (++entries_ > kMostEntries) return std::unexpected("the resource tree holds too many entries");
      const std::size_t entry = static_cast<std::size_t>(at + kTableSize + i * kEntrySize);
      const std::uint32_t name = u32_at(section_, entry);
      const std::uint32_t target = u32_at(section_, entry + 4);
      auto id = read_id(name);
      if (!id) return std::unexpected(id.error());
      // The path is shared by all levels and overwritten as the walk goes on. A leaf is reached
      // only after all three parts were set on the way down, so no stale part gets into a
      // resource.
      if (level == 0) path.type = *id;
      else if (level == 1) path.name = *id;
      else if (id->named) return std::unexpected("a resource language is a name");
      else path.language = name;
      const bool subdirectory = (target & kHighBit) != 0;
      // The first two levels must point to tables and the third to data. This is also what ends
      // the recursion, even for a table that points back to itself.
      if (subdirectory != (level < 2)) return std::unexpected("the resource tree is not three levels deep");
      auto read = subdirectory ? walk(target & ~kHighBit, level + 1, path) : leaf(target, path);
      if (!read) return read;
    }
    return {};
  }

  std::expected<ResourceId, std::string> read_id(std::uint32_t name) const {
    if ((name & kHighBit) == 0) {
      // Without this check the cast would cut the number to 16 bits, and 0x10018 would pass for
      // type 24.
      if (name > 0xffff) return std::unexpected("a resource number is out of range");
      return ResourceId::of(static_cast<std::uint16_t>(name));
    }
    const std::uint64_t at = root_ + (name & ~kHighBit);
    if (!has(section_, at, 2)) return std::unexpected("a resource name lies outside the section");
    // A name is a 16-bit count of UTF-16 units, then the units, with no terminator; the count is
    // doubled to get bytes.
    const std::uint64_t length = u16_at(section_, static_cast<std::size_t>(at));
    if (!has(section_, at + 2, length * 2)) return std::unexpected("a resource name runs past the section");
    ResourceId id{true, 0, {}};
    for (std::uint64_t i = 0; i < length; ++i) {
      id.text.push_back(static_cast<char16_t>(u16_at(section_, static_cast<std::size_t>(at + 2 + 2 * i))));
    }
    return id;
  }

  std::expected<void, std::string> leaf(std::uint32_t offset, Resource& path) {
    const std::uint64_t at = root_ + offset;
    if (!has(section_, at, kDataEntrySize)) return std::unexpected("a resource data entry lies outside the section");
    const std::uint32_t rva = u32_at(section_, static_cast<std::size_t>(at));
    const std::uint32_t size = u32_at(section_, static_cast<std::size_t>(at + 4));
    // The entry gives an RVA, so the section's own is taken off: 0x50A8 in a section at 0x5000 is
    // offset 0xA8. An RVA below the section is refused first, as the subtraction would wrap.
    if (rva < section_rva_ || !has(section_, std::uint64_t{rva} - section_rva_, size)) {
      return std::unexpected("resource data lie outside the resource section");
    }
    if (tree_.size() == kMostResources) return std::unexpected("the resource tree holds too many entries");
    const auto data = section_.subspan(rva - section_rva_, size);
    // The bytes are copied, so the finished tree does not depend on the section it was read from.
    tree_.push_back({path.type, path.name, path.language, u32_at(section_, static_cast<std::size_t>(at + 8)),
                     Bytes(data.begin(), data.end())});
    return {};
  }

  std::span<const std::uint8_t> section_;
  std::uint32_t section_rva_;
  std::uint64_t root_;
  ResourceTree tree_;
  std::size_t entries_ = 0;
};

// The one order used for sorting, replacing and inserting. It holds references into the resource,
// so it must not outlive it.
auto key(const Resource& r) { return std::tie(r.type, r.name, r.language); }

using SectionWriter = ByteWriter;

// The tree grouped as its directories list it: types, their names, their languages.
struct NameNode {
  ResourceId id;
  std::vector<std::size_t> resources;  // indexes into the sorted tree, one per language
};
struct TypeNode {
  ResourceId id;
  std::vector<NameNode> names;
};

// Compares each resource only with the last group, so the tree must be sorted; otherwise one type
// could get two directory entries. Types 3, 3, 16 with names 1, 2, 1 give two types, the first
// with two names. Resources with equal keys both stay, as two entries for one language.
std::vector<TypeNode> group(const ResourceTree& tree) {
  std::vector<TypeNode> types;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (types.empty() || types.back().id != tree[i].type) types.push_back({tree[i].type, {}});
    auto& names = types.back().names;
    if (names.empty() || names.back().id != tree[i].name) names.push_back({tree[i].name, {}});
    names.back().resources.push_back(i);
  }
  return types;
}

std::size_t table_size(std::size_t entries) { return kTableSize + entries * kEntrySize; }

// Writes directory tables with their entries, sized and placed before anything is written, so
// every offset is known when its field is written.
class TreeLayout {
 public:
  // Places the root, the type tables, the name tables, the data entries, the names and last the
  // data. One named and one numbered type, each with one name and language, give a 0x20-byte root,
  // type tables at 0x20 and 0x38, name tables at 0x50 and 0x68, and data entries at 0x80. The tree
  // must be sorted and outlive this object.
  TreeLayout(const ResourceTree& tree, std::uint32_t section_rva) : tree_(tree), types_(group(tree)), rva_(section_rva) {
    std::size_t at = table_size(types_.size());
    for (const TypeNode& type : types_) {
      type_tables_.push_back(at);
      at += table_size(type.names.size());
    }
    for (const TypeNode& type : types_) {
      for (const NameNode& name : type.names) {
        name_tables_.push_back(at);
        at += table_size(name.resources.size());
      }
    }
    data_entries_ = at;
    at += tree.size() * kDataEntrySize;
    // Names in the order their entries are written: the types', then each type's names'.
    for (const TypeNode& type : types_) string_at(type.id, at);
    for (const TypeNode& type : types_) {
      for (const NameNode& name : type.names) string_at(name.id, at);
    }
    // Data start on 8-byte boundaries: a one-letter name at 0xA0 ends at 0xA4, so the data begin
    // at 0xA8.
    at = (at + 7) / 8 * 8;
    for (const Resource& resource : tree) {
      data_.push_back(at);
      at = (at + resource.data.size() + 7) / 8 * 8;
    }
  }

  // Must emit the pieces in exactly the order the constructor placed them, since the offsets are
  // not checked against the output. It works once per object, because the name cursor moves on and
  // the output is taken away.
  Bytes write() {
    header(types_);
    std::size_t name_index = 0;
    for (std::size_t t = 0; t < types_.size(); ++t) entry(types_[t].id, static_cast<std::uint32_t>(type_tables_[t]) | kHighBit);
    // The name index runs on across types, as the name tables of all types are in one list.
    for (const TypeNode& type : types_) {
      header(type.names);
      for (const NameNode& name : type.names) entry(name.id, static_cast<std::uint32_t>(name_tables_[name_index++]) | kHighBit);
    }
    for (const TypeNode& type : types_) {
      for (const NameNode& name : type.names) {
        header(0, name.resources.size());  // languages are numbers
        for (std::size_t index : name.resources) {
          out_.u32(tree_[index].language);
          // The high bit stays clear here, which marks the target as a data entry and not a
          // further table.
          out_.u32(static_cast<std::uint32_t>(data_entries_ + index * kDataEntrySize));
        }
      }
    }
    for (std::size_t i = 0; i < tree_.size(); ++i) {
      // The only field that needs the section's load address; a section moved elsewhere must have
      // these rewritten.
      out_.u32(rva_ + static_cast<std::uint32_t>(data_[i]));
      out_.u32(static_cast<std::uint32_t>(tree_[i].data.size()));
      out_.u32(tree_[i].code_page);
      out_.u32(0);
    }
    for (const std::u16string* text : strings_) {
      out_.u16(static_cast<std::uint32_t>(text->size()));
      for (char16_t unit : *text) out_.u16(unit);
    }
    for (std::size_t i = 0; i < tree_.size(); ++i) {
      // Repeats the rounding of the constructor, so each block lands at the offset its data entry
      // already names.
      out_.align(8);
      out_.append(tree_[i].data);
    }
    return out_.take();
  }

 private:
  // Reserves room for one named id, 2 bytes of length and 2 per unit; a number is stored in its
  // entry and needs none. A name used under two types is stored twice, once for each entry.
  void string_at(const ResourceId& id, std::size_t& at) {
    if (!id.named) return;
    string_offsets_.push_back(at);
    strings_.push_back(&id.text);
    at += 2 + 2 * id.text.size();
  }

  template <class Nodes>
  void header(const std::vector<Nodes>& nodes) {
    // Only the counts are needed, because the sort has already put the named nodes first, where
    // the directory must list them.
    const auto named = std::count_if(nodes.begin(), nodes.end(), [](const Nodes& node) { return node.id.named; });
    header(static_cast<std::size_t>(named), nodes.size() - static_cast<std::size_t>(named));
  }
  // The fields add up to 16 bytes, the table size the layout reckons with.
  void header(std::size_t named, std::size_t numbered) {
    out_.u32(0);  // characteristics
    out_.u32(0);  // time stamp: none, so that two builds give the same bytes
    out_.u32(0);  // major and minor version
    out_.u16(static_cast<std::uint32_t>(named));
    out_.u16(static_cast<std::uint32_t>(numbered));
  }

  // Takes the next name offset in turn, so entries must be written in the order string_at saw
  // their ids: all types, then the names type by type.
  void entry(const ResourceId& id, std::uint32_t target) {
    if (id.named) {
      out_.u32(static_cast<std::uint32_t>(string_offsets_[next_string_++]) | kHighBit);
    } else {
      out_.u32(id.number);
    }
    out_.u32(target);
  }

  const ResourceTree& tree_;
  std::vector<TypeNode> types_;
  std::uint32_t rva_;
  std::vector<std::size_t> type_tables_, name_tables_, data_, string_offsets_;
  // These point at the ids inside types_, which must not change or move after the constructor.
  std::vector<const std::u16string*> strings_;
  std::size_t data_entries_ = 0;
  std::size_t next_string_ = 0;
  SectionWriter out_;
};

}  // namespace

std::expected<ResourceTree, std::string> read_resource_tree(std::span<const std::uint8_t> section,
                                                            std::uint32_t section_rva, std::uint32_t directory_rva) {
  // Keeps the root offset below from wrapping around; a directory beyond the section's end is left
  // to the bounds check on the root table.
  if (directory_rva < section_rva) return std::unexpected("the resource directory lies outside its section");
  auto tree = TreeReader(section, section_rva, directory_rva - section_rva).read();
  // The order found in the section is not relied on. Entries with equal keys keep the order in
  // which they were read.
  if (tree) std::stable_sort(tree->begin(), tree->end(), [](const Resource& a, const Resource& b) { return key(a) < key(b); });
  return tree;
}

// Sorts its own copy, so callers may pass any order. The length does not depend on the address,
// and an empty tree gives a 16-byte root table without entries.
Bytes write_resource_tree(ResourceTree tree, std::uint32_t section_rva) {
  std::stable_sort(tree.begin(), tree.end(), [](const Resource& a, const Resource& b) { return key(a) < key(b); });
  return TreeLayout(tree, section_rva).write();
}

void put_resource(ResourceTree& tree, Resource resource) {
  auto same = [&](const Resource& r) { return key(r) == key(resource); };
  // Drops every match, not just the first, so one resource with this key is left after the
  // insertion. The lambda refers to `resource`, which is therefore moved from only afterwards.
  std::erase_if(tree, same);
  // The binary search needs a tree already in directory order, and inserting at its result keeps
  // it so.
  auto at = std::upper_bound(tree.begin(), tree.end(), resource,
                             [](const Resource& a, const Resource& b) { return key(a) < key(b); });
  tree.insert(at, std::move(resource));
}

void remove_type(ResourceTree& tree, std::uint16_t type) {
  // Matches numbered types only: a type whose name is the text "24" is not type 24. The rest keep
  // their order.
  std::erase_if(tree, [&](const Resource& r) { return r.type == ResourceId::of(type); });
}

}  // namespace kovra::pe
