// The resource tree of a PE image as a flat list (type, name, language -> data), read from a
// resource section's bytes and written back as a new section.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kovra::pe {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kIconType = 3;
inline constexpr std::uint16_t kRawDataType = 10;  // RT_RCDATA
inline constexpr std::uint16_t kGroupIconType = 14;
inline constexpr std::uint16_t kVersionType = 16;
inline constexpr std::uint16_t kManifestType = 24;
inline constexpr std::uint16_t kUsEnglish = 0x0409;

// A resource type or name: a number, or a UTF-16 text.
struct ResourceId {
  bool named = false;
  std::uint16_t number = 0;
  std::u16string text;

  static ResourceId of(std::uint16_t number) { return {false, number, {}}; }
  bool operator==(const ResourceId&) const = default;
  // Named entries come before numbered ones in a directory, each kind in ascending order.
  std::strong_ordering operator<=>(const ResourceId& other) const {
    if (named != other.named) return named ? std::strong_ordering::less : std::strong_ordering::greater;
    if (named) return text <=> other.text;
    return number <=> other.number;
  }
};

struct Resource {
  ResourceId type;
  ResourceId name;
  std::uint32_t language = 0;
  std::uint32_t code_page = 0;
  Bytes data;
};

// In directory order: by type, then name, then language.
using ResourceTree = std::vector<Resource>;

// Reads the tree whose root directory starts at `directory_rva`, from the bytes of the section
// that holds it, loaded at `section_rva`. The tree must be three levels deep and every table,
// name and data block must lie inside those bytes; a message says what is wrong otherwise.
std::expected<ResourceTree, std::string> read_resource_tree(std::span<const std::uint8_t> section,
                                                            std::uint32_t section_rva, std::uint32_t directory_rva);

// The section bytes for a tree loaded at `section_rva`, root directory first, no time stamps.
Bytes write_resource_tree(ResourceTree tree, std::uint32_t section_rva);

// Puts `resource` in place of any with the same type, name and language.
void put_resource(ResourceTree& tree, Resource resource);
// Removes every resource of that type.
void remove_type(ResourceTree& tree, std::uint16_t type);

}  // namespace kovra::pe
