// Fuzzes the resource reading side: any bytes as a resource section, as a whole image whose
// resources are read and written back, and as a version block whose strings are read.
// Whatever is read must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pe-image/resource_section.h"
#include "pe-image/resource_tree.h"
#include "pe-image/version_info.h"

namespace {

constexpr std::uint32_t kSectionRva = 0x3000;

bool same(const kovra::pe::ResourceTree& a, const kovra::pe::ResourceTree& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].name != b[i].name || a[i].language != b[i].language ||
        a[i].code_page != b[i].code_page || a[i].data != b[i].data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)kovra::pe::read_version_strings(bytes);
  if (auto tree = kovra::pe::read_resource_tree(bytes, kSectionRva, kSectionRva)) {
    auto written = kovra::pe::write_resource_tree(*tree, kSectionRva);
    auto again = kovra::pe::read_resource_tree(written, kSectionRva, kSectionRva);
    if (!again || !same(*tree, *again)) std::abort();
  }
  if (auto tree = kovra::pe::read_image_resources(bytes)) {
    if (auto image = kovra::pe::write_image_resources(bytes, *tree)) {
      auto again = kovra::pe::read_image_resources(*image);
      if (!again || !same(*tree, *again)) std::abort();
    }
    // A larger tree: the section grows, moving what follows it, or a new one is added.
    kovra::pe::put_resource(*tree, {kovra::pe::ResourceId::of(16), kovra::pe::ResourceId::of(1), 0x409, 0,
                                    kovra::pe::Bytes(size * 3 % 20000, 'v')});
    if (auto image = kovra::pe::write_image_resources(bytes, *tree)) {
      auto again = kovra::pe::read_image_resources(*image);
      if (!again || !same(*tree, *again)) std::abort();
    }
  }
  return 0;
}
