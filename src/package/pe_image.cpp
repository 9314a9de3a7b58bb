// Reading PE headers from bytes in memory: every offset is checked against the buffer before it
// is read, and every position is formed in 64 bits from 32-bit fields, so no sum can wrap.
#include "package/pe_image.h"

#include <cstring>

#include "package/little_endian.h"

namespace kovra {
namespace {
using namespace pe_field;

// Covers the four bytes of e_lfanew, which end exactly at 64, so a single check is enough for both
// DOS fields that are read.
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kLfanewOffset = 0x3c;
constexpr std::size_t kCoffHeaderSize = 20;  // after the 4-byte signature
// The optional header's fields up to and including NumberOfRvaAndSizes.
constexpr std::size_t kPe32FixedSize = 96;
// 16 bytes more than PE32: five fields grow from four bytes to eight, and BaseOfData, four bytes,
// is gone.
constexpr std::size_t kPe32PlusFixedSize = 112;

using Bytes = LittleEndianBytes;

// Each failed step ends in this one error, so a caller learns that the headers were refused but
// not which of them.
std::unexpected<IoError> not_pe() { return fail(IoError::with_message(ErrorKind::InvalidData, kNotPeImage)); }

// The signature and the COFF file header; leaves the optional header's position in `image`.
bool read_file_header(const Bytes& bytes, PeImage& image) {
  if (!bytes.has(0, kDosHeaderSize) || bytes.u16(0) != 0x5a4d) return false;  // "MZ"
  image.nt_headers_offset = bytes.u32(kLfanewOffset);
  const std::uint64_t nt = image.nt_headers_offset;
  // One check covers the signature and the whole COFF header, so the reads below need none. In 64
  // bits an e_lfanew of 0xfffffffc plus 24 stays a large number and fails here.
  if (!bytes.has(nt, 4 + kCoffHeaderSize) || std::memcmp(bytes.at(nt), "PE\0\0", 4) != 0) return false;
  const std::uint64_t coff = nt + 4;
  image.machine = bytes.u16(coff);
  image.section_count = bytes.u16(coff + kNumberOfSections);
  image.optional_header_size = bytes.u16(coff + kSizeOfOptionalHeader);
  image.characteristics = bytes.u16(coff + kCharacteristics);
  image.optional_header_offset = coff + kCoffHeaderSize;
  return true;
}

// The optional header's fields both kinds share, then its data directory table.
bool read_optional_header(const Bytes& bytes, PeImage& image) {
  const std::uint64_t opt = image.optional_header_offset;
  // Two bytes are the least that holds the magic, which must be read before the required size is
  // known.
  if (image.optional_header_size < 2 || !bytes.has(opt, image.optional_header_size)) return false;
  image.magic = bytes.u16(opt + kMagic);
  std::uint64_t fixed = 0;
  if (image.magic == kPe32PlusMagic) {
    fixed = kPe32PlusFixedSize;
  } else if (image.magic == kPe32Magic) {
    fixed = kPe32FixedSize;
  } else {
    return false;
  }
  // From here on the fixed fields lie inside the range checked above. The ones read next have the
  // same offsets in both kinds.
  if (image.optional_header_size < fixed) return false;
  image.section_alignment = bytes.u32(opt + kSectionAlignment);
  image.file_alignment = bytes.u32(opt + kFileAlignment);
  image.size_of_image_offset = opt + kSizeOfImage;
  image.size_of_image = bytes.u32(image.size_of_image_offset);
  image.size_of_headers_offset = opt + kSizeOfHeaders;
  image.size_of_headers = bytes.u32(image.size_of_headers_offset);
  image.checksum_offset = opt + kCheckSum;
  image.checksum = bytes.u32(image.checksum_offset);

  // The count is the last field of the fixed part: at 92 in PE32, at 108 in PE32+.
  image.directory_count_offset = opt + fixed - 4;
  const std::uint64_t count = bytes.u32(image.directory_count_offset);
  // The table must lie inside the optional header as its size declares it.
  if (count > (image.optional_header_size - fixed) / kDataDirectorySize) return false;
  image.directories.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = opt + fixed + i * kDataDirectorySize;
    image.directories.push_back({bytes.u32(at + kDirectoryAddress), bytes.u32(at + kDirectorySize), at});
  }
  return true;
}

bool read_section_table(const Bytes& bytes, PeImage& image) {
  // Follows the declared size of the optional header, not the directory count, so a short
  // directory table does not move the sections.
  image.section_table_offset = image.optional_header_offset + image.optional_header_size;
  const std::uint64_t table_size = std::uint64_t{image.section_count} * kSectionHeaderSize;
  // Checked before the reserve and the loop, so the reads below stay in bounds without checks of
  // their own. A count of 0 passes with an empty table.
  if (!bytes.has(image.section_table_offset, table_size)) return false;
  image.sections.reserve(image.section_count);
  for (std::uint64_t i = 0; i < image.section_count; ++i) {
    const std::uint64_t at = image.section_table_offset + i * kSectionHeaderSize;
    PeSection section;
    std::memcpy(section.name, bytes.at(at + kSectionName), sizeof section.name);
    section.virtual_size = bytes.u32(at + kVirtualSize);
    section.virtual_address = bytes.u32(at + kVirtualAddress);
    section.raw_size = bytes.u32(at + kSizeOfRawData);
    section.raw_pointer = bytes.u32(at + kPointerToRawData);
    section.characteristics = bytes.u32(at + kSectionCharacteristics);
    section.header_offset = at;
    image.sections.push_back(section);
  }
  image.headers_end = image.section_table_offset + table_size;
  return true;
}

}  // namespace

// Stops at the first NUL or after eight characters. The view points into this section, so it must
// not outlive it, nor be taken from a temporary.
std::string_view PeSection::name_view() const {
  std::size_t length = 0;
  while (length < sizeof name && name[length] != '\0') ++length;
  return {name, length};
}

PeDataDirectory PeImage::directory(std::size_t index) const {
  // Returned by value. An entry missing from the table has an entry_offset of 0, while one that
  // was read carries its place in the file.
  return index < directories.size() ? directories[index] : PeDataDirectory{};
}

Result<PeImage> read_pe_image(std::span<const std::uint8_t> bytes) {
  const Bytes view(bytes);
  PeImage image;
  // The order matters: each step starts from the offsets and sizes the one before it left in
  // `image`.
  if (!read_file_header(view, image)) return not_pe();
  if (!read_optional_header(view, image)) return not_pe();
  if (!read_section_table(view, image)) return not_pe();
  return image;
}

std::uint32_t declared_headers_size(std::span<const std::uint8_t> bytes) {
  const Bytes view(bytes);
  PeImage image;
  // The optional header must declare at least 64 bytes, the end of SizeOfHeaders. Neither its
  // magic nor its directories are looked at.
  if (!read_file_header(view, image) || image.optional_header_size < kSizeOfHeaders + 4) return 0;
  const std::uint64_t field = image.optional_header_offset + kSizeOfHeaders;
  // read_file_header checks nothing behind the COFF header, so the field needs its own check here.
  return view.has(field, 4) ? view.u32(field) : 0;
}

}  // namespace kovra
