// The package-end rule over a whole file in memory, for kovra-pack; apart from the launcher's
// reading of its open file, so that the launcher does not carry it.
#include <algorithm>
#include <cstring>

#include "package/package.h"
#include "package/package_end.h"

namespace kovra {
namespace {

class MemoryBytes final : public FileBytes {
 public:
  explicit MemoryBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - offset));
    std::memcpy(into.data(), bytes_.data() + offset, count);
    return count;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

PackageEnd package_end_of(std::span<const std::uint8_t> file) {
  MemoryBytes bytes(file);
  // Memory reads never fail.
  return *find_package_end(bytes, file.size());
}

PackageEnd package_end_of(std::span<const std::uint8_t> file, const PeImage* image) {
  MemoryBytes bytes(file);
  if (file.size() < kTrailerSize || image == nullptr) return PackageEnd{file.size(), 0, 0};
  return *end_before_table(bytes, file.size(), certificate_table_at_end(*image, file.size()));
}

}  // namespace kovra
