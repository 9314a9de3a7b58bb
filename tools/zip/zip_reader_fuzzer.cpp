// Fuzzes the zip reader: any bytes give members or one refusal; every member it hands out has
// a safe name, data inside the archive, and either reads to its size or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/package_rules.h"
#include "zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> archive(data, size);
  auto members = kovra::zip::read_zip_directory(archive);
  if (!members) {
    if (members.error().message.empty()) std::abort();
    return 0;
  }
  for (const kovra::zip::ZipMember& member : *members) {
    if (!kovra::check_entry_path(member.name) || member.name.ends_with('/')) std::abort();
    if (member.data_offset > size || member.compressed_size > size - member.data_offset) std::abort();
    auto content = kovra::zip::read_zip_member(archive, member);
    if (content && content->size() != member.size) std::abort();
  }
  return 0;
}
