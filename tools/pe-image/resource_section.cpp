// Placing a rebuilt resource section in a PE image, and moving the relocation section that
// linkers put after it.
#include "pe-image/resource_section.h"

#include <algorithm>
#include <cstring>

#include "package/pe_image.h"
#include "pe-image/byte_reader.h"
#include "pe-image/pe_checksum.h"

namespace kovra::pe {
namespace {

constexpr std::size_t kRelocationDirectory = 5;
constexpr std::uint32_t kResourceCharacteristics = 0x40000040;  // initialised data, readable

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
bool power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

void put_u32(Bytes& bytes, std::uint64_t at, std::uint64_t value) { put_le(bytes, at, value, 4); }

std::uint64_t raw_end(const PeSection& s) { return std::uint64_t{s.raw_pointer} + s.raw_size; }
// Every section takes at least one byte of addresses, so that no two start at the same one.
std::uint64_t virtual_end(const PeSection& s) {
  return std::uint64_t{s.virtual_address} + std::max({s.virtual_size, s.raw_size, 1u});
}

// Where the last section's bytes end; the headers' end for an image without any.
std::uint64_t file_end(const PeImage& pe) {
  std::uint64_t end = pe.size_of_headers;
  for (const PeSection& s : pe.sections) {
    if (s.raw_size != 0) end = std::max(end, raw_end(s));
  }
  return end;
}

std::expected<void, std::string> check_layout(std::span<const std::uint8_t> image, const PeImage& pe) {
  if (!power_of_two(pe.file_alignment) || !power_of_two(pe.section_alignment)) {
    return std::unexpected("has a section alignment that is not a power of two");
  }
  // Sections are rewritten and moved by their file ranges: these must follow the headers and
  // each other without overlapping.
  std::uint64_t file_at = pe.headers_end;
  for (std::size_t i = 0; i < pe.sections.size(); ++i) {
    const PeSection& s = pe.sections[i];
    if (s.raw_size != 0 && raw_end(s) > image.size()) return std::unexpected("has a section past the end of the file");
    if (s.raw_size != 0 && s.raw_pointer < file_at) return std::unexpected("has sections that overlap in the file");
    if (s.raw_size != 0) file_at = raw_end(s);
    if (i > 0 && s.virtual_address < virtual_end(pe.sections[i - 1])) {
      return std::unexpected("has sections out of address order");
    }
  }
  return {};
}

// The headers alone: their layout is checked by the forms that take them.
std::expected<PeImage, std::string> read_headers(std::span<const std::uint8_t> image) {
  auto pe = read_pe_image(image);
  if (!pe) return std::unexpected("is not a PE image");
  return *pe;
}

// The index of the section that starts at the resource directory, or the count when none has
// resources; refuses a directory inside a section, which could share it with other data.
std::expected<std::size_t, std::string> resource_section(const PeImage& pe) {
  const PeDataDirectory directory = pe.directory(kResourceDirectory);
  if (directory.address == 0) return pe.sections.size();
  for (std::size_t i = 0; i < pe.sections.size(); ++i) {
    if (pe.sections[i].virtual_address == directory.address) return i;
  }
  return std::unexpected("has resources that do not start a section of their own");
}

// A section only the relocation directory refers to, whose relocations all lie before `limit`:
// moving it changes nothing the loader sees but where it reads the relocations.
bool movable(std::span<const std::uint8_t> image, const PeImage& pe, const PeSection& s, std::uint32_t limit) {
  const PeDataDirectory relocations = pe.directory(kRelocationDirectory);
  if (pe.directories.size() <= kRelocationDirectory || relocations.address == 0 ||
      relocations.address != s.virtual_address || relocations.size > s.raw_size) {
    return false;
  }
  for (std::size_t d = 0; d < pe.directories.size(); ++d) {
    const PeDataDirectory& other = pe.directories[d];
    if (d != kRelocationDirectory && d != kCertificateDirectory && other.address != 0 &&
        other.address >= s.virtual_address && other.address < virtual_end(s)) {
      return false;
    }
  }
  for (std::uint64_t at = 0; at + 8 <= relocations.size;) {
    const std::uint32_t page = u32_at(image, s.raw_pointer + at);
    const std::uint32_t block = u32_at(image, s.raw_pointer + at + 4);
    if (block < 8 || page >= limit) return false;
    at += block;
  }
  return true;
}

struct Layout {
  std::size_t index = 0;       // where the resource section stands in the table
  bool added = false;          // a new section header is needed
  std::uint64_t virtual_address = 0;
  std::uint64_t raw_pointer = 0;
  std::size_t tail_begin = 0;  // the sections that move behind it: [tail_begin, count)
};

std::expected<Layout, std::string> plan(std::span<const std::uint8_t> image, const PeImage& pe) {
  auto found = resource_section(pe);
  if (!found) return std::unexpected(found.error());
  const auto& sections = pe.sections;
  Layout layout{*found, *found == sections.size(), 0, 0, *found + 1};
  if (layout.added) {
    layout.index = sections.size();
    if (!sections.empty() && movable(image, pe, sections.back(), sections.back().virtual_address)) --layout.index;
    layout.tail_begin = layout.index;
    // The new header goes after the last one: inside the headers, before any section's bytes.
    std::uint64_t room_end = std::min<std::uint64_t>(pe.size_of_headers, image.size());
    for (const PeSection& s : sections) {
      if (s.raw_size != 0) room_end = std::min<std::uint64_t>(room_end, s.raw_pointer);
    }
    if (pe.headers_end + kSectionHeaderSize > room_end) return std::unexpected("has no room for another section header");
    for (std::uint64_t at = pe.headers_end; at < pe.headers_end + kSectionHeaderSize; ++at) {
      if (image[static_cast<std::size_t>(at)] != 0) return std::unexpected("has no room for another section header");
    }
  }
  if (layout.index < sections.size()) {
    layout.virtual_address = sections[layout.index].virtual_address;
    layout.raw_pointer = sections[layout.index].raw_pointer;
  } else {
    layout.virtual_address =
        align_up(sections.empty() ? pe.size_of_headers : virtual_end(sections.back()), pe.section_alignment);
    layout.raw_pointer = align_up(file_end(pe), pe.file_alignment);
  }
  std::uint64_t expected_raw = layout.added ? layout.raw_pointer : raw_end(sections[layout.index]);
  if (layout.added && layout.index == sections.size()) expected_raw = file_end(pe);
  for (std::size_t i = layout.tail_begin; i < sections.size(); ++i) {
    // GNU ld may record a raw size short of the file alignment (two .rc files' resources merged):
    // the next section then starts at the aligned end.
    const std::uint64_t at = sections[i].raw_pointer;
    if (!movable(image, pe, sections[i], layout.virtual_address) ||
        (at != expected_raw && at != align_up(expected_raw, pe.file_alignment))) {
      return std::unexpected("has a section after its resources that cannot move");
    }
    expected_raw = raw_end(sections[i]);
  }
  if (expected_raw != image.size()) return std::unexpected("has bytes after its last section");
  return layout;
}

void write_section_header(Bytes& out, std::uint64_t at, std::uint32_t virtual_size, std::uint32_t virtual_address,
                          std::uint64_t raw_size, std::uint64_t raw_pointer) {
  put_u32(out, at + pe_field::kVirtualSize, virtual_size);
  put_u32(out, at + pe_field::kVirtualAddress, virtual_address);
  put_u32(out, at + pe_field::kSizeOfRawData, raw_size);
  put_u32(out, at + pe_field::kPointerToRawData, raw_pointer);
}

// The image rebuilt from the resource section on: the new section, then the tail moved behind it.
std::expected<Bytes, std::string> relaid(std::span<const std::uint8_t> image, const PeImage& pe, const Layout& layout,
                                         const Bytes& section) {
  const auto& sections = pe.sections;
  const std::uint64_t raw_size = align_up(section.size(), pe.file_alignment);
  // Addresses and file offsets are 32 bits: the moved sections must still fit below 4 GiB.
  std::uint64_t end_address = align_up(layout.virtual_address + raw_size, pe.section_alignment);
  std::uint64_t end_offset = layout.raw_pointer + raw_size;
  for (std::size_t i = layout.tail_begin; i < sections.size(); ++i) {
    end_address = align_up(end_address + std::max(sections[i].virtual_size, sections[i].raw_size), pe.section_alignment);
    end_offset += sections[i].raw_size;
  }
  if (end_address > UINT32_MAX || end_offset > UINT32_MAX) return std::unexpected("would grow past 4 GiB");
  Bytes out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(layout.raw_pointer, image.size())));
  out.resize(static_cast<std::size_t>(layout.raw_pointer), 0);  // a last section not ending on the alignment
  out.insert(out.end(), section.begin(), section.end());
  out.resize(static_cast<std::size_t>(layout.raw_pointer + raw_size), 0);

  std::uint64_t header = pe.section_table_offset + layout.index * kSectionHeaderSize;
  if (layout.added) {
    // The tail's headers move down one place; the new one takes theirs.
    std::memmove(out.data() + header + kSectionHeaderSize, out.data() + header, pe.headers_end - header);
    std::memset(out.data() + header, 0, kSectionHeaderSize);
    std::memcpy(out.data() + header, ".rsrc", 5);
    put_u32(out, header + pe_field::kSectionCharacteristics, kResourceCharacteristics);
    put_le(out, pe.nt_headers_offset + 4 + pe_field::kNumberOfSections, sections.size() + 1, 2);
  }
  write_section_header(out, header, static_cast<std::uint32_t>(section.size()),
                       static_cast<std::uint32_t>(layout.virtual_address), raw_size, layout.raw_pointer);
  std::uint64_t next_address = align_up(layout.virtual_address + raw_size, pe.section_alignment);
  for (std::size_t i = layout.tail_begin; i < sections.size(); ++i) {
    const PeSection& s = sections[i];
    header += kSectionHeaderSize;
    const std::uint64_t raw_pointer = out.size();
    out.insert(out.end(), image.begin() + s.raw_pointer, image.begin() + static_cast<std::ptrdiff_t>(raw_end(s)));
    write_section_header(out, header, s.virtual_size, static_cast<std::uint32_t>(next_address), s.raw_size, raw_pointer);
    put_u32(out, pe.directory(kRelocationDirectory).entry_offset, next_address);
    next_address = align_up(next_address + std::max(s.virtual_size, s.raw_size), pe.section_alignment);
  }
  put_u32(out, pe.size_of_image_offset, next_address);
  const std::uint64_t old_raw = layout.added ? 0 : sections[layout.index].raw_size;
  const std::uint64_t initialised = pe.optional_header_offset + pe_field::kSizeOfInitializedData;
  put_u32(out, initialised, u32_at(out, initialised) + raw_size - old_raw);
  put_u32(out, pe.directory(kResourceDirectory).entry_offset, layout.virtual_address);
  put_u32(out, pe.directory(kResourceDirectory).entry_offset + pe_field::kDirectorySize, section.size());
  return out;
}

}  // namespace

std::expected<ResourceTree, std::string> read_image_resources(std::span<const std::uint8_t> image) {
  auto pe = read_headers(image);
  if (!pe) return std::unexpected(pe.error());
  return read_image_resources(image, *pe);
}

std::expected<ResourceTree, std::string> read_image_resources(std::span<const std::uint8_t> image, const PeImage& pe) {
  auto checked = check_layout(image, pe);
  if (!checked) return std::unexpected(checked.error());
  auto index = resource_section(pe);
  if (!index) return std::unexpected(index.error());
  if (*index == pe.sections.size()) return ResourceTree{};
  const PeSection& s = pe.sections[*index];
  // The raw size is rounded up to the file alignment; the virtual size is the linker's own.
  const std::uint32_t size = s.virtual_size == 0 ? s.raw_size : std::min(s.raw_size, s.virtual_size);
  const auto bytes = size == 0 ? std::span<const std::uint8_t>() : image.subspan(s.raw_pointer, size);
  auto tree = read_resource_tree(bytes, s.virtual_address, s.virtual_address);
  if (!tree) return std::unexpected("has a damaged resource section: " + tree.error());
  return tree;
}

std::expected<Bytes, std::string> write_image_resources(std::span<const std::uint8_t> image, const ResourceTree& tree) {
  auto pe = read_headers(image);
  if (!pe) return std::unexpected(pe.error());
  auto out = write_image_resources(image, *pe, tree);
  if (out) put_u32(*out, pe->checksum_offset, pe_checksum(*out, pe->checksum_offset));
  return out;
}

std::expected<Bytes, std::string> write_image_resources(std::span<const std::uint8_t> image, const PeImage& pe,
                                                        const ResourceTree& tree) {
  auto checked = check_layout(image, pe);
  if (!checked) return std::unexpected(checked.error());
  if (pe.directories.size() <= kResourceDirectory) return std::unexpected("has no resource directory entry");
  auto index = resource_section(pe);
  if (!index) return std::unexpected(index.error());

  const std::vector<PeSection>& sections = pe.sections;
  if (*index < sections.size()) {
    // The same place, when the new tree fits in the section's bytes and its address range.
    const PeSection& s = sections[*index];
    Bytes section = write_resource_tree(tree, s.virtual_address);
    const std::uint64_t room = *index + 1 < sections.size() ? sections[*index + 1].virtual_address - s.virtual_address
                                                          : UINT64_MAX;
    if (section.size() <= s.raw_size && align_up(section.size(), pe.section_alignment) <= room) {
      Bytes out(image.begin(), image.end());
      std::fill(out.begin() + s.raw_pointer, out.begin() + raw_end(s), 0);
      std::copy(section.begin(), section.end(), out.begin() + s.raw_pointer);
      put_u32(out, s.header_offset + pe_field::kVirtualSize, section.size());
      put_u32(out, pe.directory(kResourceDirectory).entry_offset + pe_field::kDirectorySize, section.size());
      return out;
    }
  }
  auto layout = plan(image, pe);
  if (!layout) return std::unexpected(layout.error());
  if (layout->virtual_address > UINT32_MAX) return std::unexpected("would grow past 4 GiB");
  return relaid(image, pe, *layout, write_resource_tree(tree, static_cast<std::uint32_t>(layout->virtual_address)));
}

}  // namespace kovra::pe
