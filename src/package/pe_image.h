// A bounds-checked walk over the headers of a PE image held in memory: DOS and NT headers, the
// optional header, the data directories and the section table, with the file offset of every
// field a tool may rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/io_error.h"

namespace kovra {

inline constexpr std::string_view kNotPeImage = "not a PE image";

inline constexpr std::uint16_t kPe32Magic = 0x10b;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20b;

// Indexes into the data directory table.
inline constexpr std::size_t kResourceDirectory = 2;
inline constexpr std::size_t kCertificateDirectory = 4;  // its address is a file offset, not an RVA

// Field offsets by name, as the PE format defines them.
namespace pe_field {
// From the COFF file header's start, just after the "PE\0\0" signature.
inline constexpr std::size_t kNumberOfSections = 2;
inline constexpr std::size_t kSizeOfOptionalHeader = 16;
inline constexpr std::size_t kCharacteristics = 18;
// From the optional header's start; the same in PE32 and PE32+.
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kSizeOfInitializedData = 8;
inline constexpr std::size_t kSectionAlignment = 32;
inline constexpr std::size_t kFileAlignment = 36;
inline constexpr std::size_t kSizeOfImage = 56;
inline constexpr std::size_t kSizeOfHeaders = 60;
inline constexpr std::size_t kCheckSum = 64;
// From a section header's start.
inline constexpr std::size_t kSectionName = 0;
inline constexpr std::size_t kVirtualSize = 8;
inline constexpr std::size_t kVirtualAddress = 12;
inline constexpr std::size_t kSizeOfRawData = 16;
inline constexpr std::size_t kPointerToRawData = 20;
inline constexpr std::size_t kSectionCharacteristics = 36;
// From a data directory entry's start.
inline constexpr std::size_t kDirectoryAddress = 0;
inline constexpr std::size_t kDirectorySize = 4;
}  // namespace pe_field

// The size in the file of one data directory entry and of one section header.
inline constexpr std::size_t kDataDirectorySize = 8;
inline constexpr std::size_t kSectionHeaderSize = 40;

struct PeDataDirectory {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint64_t entry_offset = 0;  // where this entry lies in the file
};

struct PeSection {
  char name[8] = {};  // padded with NULs, not terminated when all eight are used
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_pointer = 0;
  std::uint32_t characteristics = 0;
  std::uint64_t header_offset = 0;  // where this section header lies in the file

  std::string_view name_view() const;
};

struct PeImage {
  std::uint32_t nt_headers_offset = 0;  // e_lfanew: where "PE\0\0" lies
  std::uint16_t machine = 0;
  std::uint16_t section_count = 0;
  std::uint16_t optional_header_size = 0;
  std::uint16_t characteristics = 0;

  std::uint64_t optional_header_offset = 0;
  std::uint16_t magic = 0;  // kPe32Magic or kPe32PlusMagic
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t checksum = 0;
  std::uint64_t size_of_image_offset = 0;
  std::uint64_t size_of_headers_offset = 0;
  std::uint64_t checksum_offset = 0;

  std::uint64_t directory_count_offset = 0;  // NumberOfRvaAndSizes
  std::vector<PeDataDirectory> directories;  // as many as the header declares

  std::uint64_t section_table_offset = 0;
  std::vector<PeSection> sections;
  std::uint64_t headers_end = 0;  // just past the last section header

  bool is_pe32_plus() const { return magic == kPe32PlusMagic; }
  // The entry at `index`, or an empty one where the table is shorter.
  PeDataDirectory directory(std::size_t index) const;
};

// Walks the headers in the leading bytes of a file. Anything malformed, or any header lying
// beyond `bytes`, gives InvalidData with kNotPeImage; no field is read outside `bytes`.
Result<PeImage> read_pe_image(std::span<const std::uint8_t> bytes);

// The image's SizeOfHeaders, read when the file header and that field lie inside `bytes` (the
// section table after them need not); 0 otherwise.
std::uint32_t declared_headers_size(std::span<const std::uint8_t> bytes);

}  // namespace kovra
