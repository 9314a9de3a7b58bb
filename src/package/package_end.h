// Where the package ends in a launcher file: at the file's end, or, in a signed program, just
// before the certificate table that signing appended and the zero bytes that aligned it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/io_error.h"
#include "package/pe_image.h"

namespace kovra {

// The leading bytes searched for the PE headers; a linker puts them in the first page.
inline constexpr std::size_t kHeaderWindow = 4096;
// A section table that reaches past the first page (a program of many sections) is read up to
// the image's SizeOfHeaders, never past this.
inline constexpr std::size_t kMaxHeaderRegion = 64 * 1024;
// Signing aligns the certificate table to 8 bytes with zeros in front of it.
inline constexpr std::size_t kMaxSigningPadding = 7;

// A file's bytes read at any offset: the launcher's open handle, or a buffer in memory.
class FileBytes {
 public:
  // Fills `into` from `offset` on; fewer bytes only where the file ends.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) = 0;

 protected:
  ~FileBytes() = default;
};

struct PackageEnd {
  std::uint64_t trailer_end = 0;  // the trailer's last byte is just before this offset
  std::uint64_t certificate_offset = 0;
  std::uint32_t certificate_size = 0;  // 0 for a program that is not signed

  bool is_signed() const { return certificate_size != 0; }
};

struct CertificateTable {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

// The one rule for what a signature at the end of a file is, for the launcher, list, verify and
// build alike: the certificate directory entry names a table of nonzero size that starts past the
// headers (its address is a file offset) and ends exactly at the file's end. An entry of size 0
// names no table, whatever its address: the launcher reads such a file as unsigned.
std::optional<CertificateTable> certificate_table_at_end(const PeImage& image, std::uint64_t file_size);

// Where the package ends before `table` (as certificate_table_at_end found it), less the zeros
// before it; the file's end when there is no table.
Result<PackageEnd> end_before_table(FileBytes& file, std::uint64_t file_size, const std::optional<CertificateTable>& table);

// The PE image's certificate table ends exactly at the file's end: the package ends where the
// table begins, less up to kMaxSigningPadding zero bytes. Anything else (no PE image, no entry,
// an entry pointing elsewhere, past the end or into the headers) leaves the end of the file. Only
// read failures are errors.
Result<PackageEnd> find_package_end(FileBytes& file, std::uint64_t file_size);

// The same rule over a whole file in memory.
PackageEnd package_end_of(std::span<const std::uint8_t> file);

// The same again for a file whose headers are read already (`image` null: no PE image).
PackageEnd package_end_of(std::span<const std::uint8_t> file, const PeImage* image);

// How many leading bytes of a file hold its PE headers as the rule reads them, judged from
// its first kHeaderWindow bytes (`leading`, fewer for a shorter file): those alone, or, when the
// section table lies past them, SizeOfHeaders, at most kMaxHeaderRegion and the file's size.
std::size_t header_region_size(std::span<const std::uint8_t> leading, std::uint64_t file_size);

// The leading bytes of a whole file in memory that hold its PE headers, as the rule reads them.
std::span<const std::uint8_t> header_region(std::span<const std::uint8_t> file);

}  // namespace kovra
