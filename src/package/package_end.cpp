// The one rule for the package's end, shared by the launcher and kovra-pack.
#include "package/package_end.h"

#include <algorithm>
#include <cstring>

#include "package/package.h"
#include "package/pe_image.h"

namespace kovra {

std::optional<CertificateTable> certificate_table_at_end(const PeImage& image, std::uint64_t file_size) {
  const PeDataDirectory entry = image.directory(kCertificateDirectory);
  if (entry.address == 0 || entry.size == 0) return std::nullopt;
  // Both are 32-bit: their sum in 64 bits cannot wrap.
  if (std::uint64_t{entry.address} + entry.size != file_size) return std::nullopt;
  if (entry.address < image.headers_end) return std::nullopt;
  return CertificateTable{entry.address, entry.size};
}

Result<PackageEnd> end_before_table(FileBytes& file, std::uint64_t file_size, const std::optional<CertificateTable>& table) {
  const PackageEnd unsigned_end{file_size, 0, 0};
  if (!table) return unsigned_end;

  // The trailer ends in "KOVRAPAK", never in a zero, so every zero just before the table is padding.
  std::uint8_t before[kMaxSigningPadding];
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(table->offset, kMaxSigningPadding));
  auto padding = file.read_at(table->offset - count, std::span(before, count));
  if (!padding) return fail(padding.error());
  if (*padding != count) return unsigned_end;  // the file shrank: read it as today
  std::size_t zeros = 0;
  while (zeros < count && before[count - 1 - zeros] == 0) ++zeros;
  return PackageEnd{table->offset - zeros, table->offset, table->size};
}

namespace {

// The end as the headers in `headers` place it.
Result<PackageEnd> end_after_headers(FileBytes& file, std::uint64_t file_size, std::span<const std::uint8_t> headers) {
  auto image = read_pe_image(headers);
  if (!image) return PackageEnd{file_size, 0, 0};
  return end_before_table(file, file_size, certificate_table_at_end(*image, file_size));
}

// Headers past the first read: read again, whole, into room kept apart from the common path.
Result<PackageEnd> end_after_header_region(FileBytes& file, std::uint64_t file_size, std::size_t size) {
  std::uint8_t region[kMaxHeaderRegion];
  auto got = file.read_at(0, std::span(region, size));
  if (!got) return fail(got.error());
  return end_after_headers(file, file_size, std::span(region, *got));
}

}  // namespace

std::size_t header_region_size(std::span<const std::uint8_t> leading, std::uint64_t file_size) {
  if (leading.size() < kHeaderWindow || read_pe_image(leading)) return leading.size();
  const std::uint64_t declared = std::min<std::uint64_t>({declared_headers_size(leading), kMaxHeaderRegion, file_size});
  return std::max(leading.size(), static_cast<std::size_t>(declared));
}

std::span<const std::uint8_t> header_region(std::span<const std::uint8_t> file) {
  return file.first(header_region_size(file.first(std::min(file.size(), kHeaderWindow)), file.size()));
}

// One read of the first page finds the headers of nearly every program.
Result<PackageEnd> find_package_end(FileBytes& file, std::uint64_t file_size) {
  if (file_size < kTrailerSize) return PackageEnd{file_size, 0, 0};
  std::uint8_t leading[kHeaderWindow];
  auto got = file.read_at(0, std::span(leading, static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kHeaderWindow))));
  if (!got) return fail(got.error());
  const std::span<const std::uint8_t> first(leading, *got);
  const std::size_t wanted = header_region_size(first, file_size);
  if (wanted > first.size()) return end_after_header_region(file, file_size, wanted);
  return end_after_headers(file, file_size, first);
}

}  // namespace kovra
