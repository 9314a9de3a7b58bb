// Fuzzes the package-end rule and the PE header walk under it: any bytes as a whole file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/package_end.h"
#include "package/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  kovra::PackageEnd end = kovra::package_end_of(file);
  if (end.trailer_end > size) std::abort();
  if (end.is_signed()) {
    // The end lies at most the padding before a table that ends exactly at the file's end.
    if (end.certificate_offset + end.certificate_size != size) std::abort();
    if (end.certificate_offset - end.trailer_end > kovra::kMaxSigningPadding) std::abort();
  }
  // The header region read is bounded by the file and by the rule's own limit.
  const std::size_t region = kovra::header_region(file).size();
  if (region > size || region > kovra::kMaxHeaderRegion) std::abort();
  auto image = kovra::read_pe_image(file);
  if (image) {
    if (image->headers_end > size) std::abort();
    for (const kovra::PeSection& section : image->sections) {
      if (section.header_offset + kovra::kSectionHeaderSize > size) std::abort();
    }
    for (const kovra::PeDataDirectory& entry : image->directories) {
      if (entry.entry_offset + kovra::kDataDirectorySize > size) std::abort();
    }
  }
  return 0;
}
