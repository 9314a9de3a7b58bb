// The certificate table is the one part of a PE file outside its image: dropping it is a cut at
// its file offset and a zeroed directory entry. The zeros a signer put before it stay: they may
// be the last section's own bytes.
#include "pe-image/certificate_table.h"

#include <algorithm>
#include <span>

#include "package/package_end.h"
#include "package/pe_image.h"

namespace kovra {

std::expected<std::uint32_t, std::string> drop_certificate_table(std::vector<std::uint8_t>& image, const PeImage& pe) {
  const auto table = certificate_table_at_end(pe, image.size());
  if (!table) {
    if (pe.directory(kCertificateDirectory).size == 0) return 0;
    return std::unexpected(std::string("its certificate table does not end the file"));
  }
  image.resize(static_cast<std::size_t>(table->offset));
  const std::uint64_t entry = pe.directory(kCertificateDirectory).entry_offset;
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(entry), kDataDirectorySize, 0);
  return table->size;
}

std::expected<std::uint32_t, std::string> drop_certificate_table(std::vector<std::uint8_t>& image) {
  auto pe = read_pe_image(header_region(image));
  if (!pe) return 0;
  return drop_certificate_table(image, *pe);
}

}  // namespace kovra
