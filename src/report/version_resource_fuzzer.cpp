// Fuzzes the VS_VERSIONINFO reader: any bytes as the program's own version resource.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/unicode.h"
#include "report/program_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto name = kovra::version_resource_name(std::span<const std::uint8_t>(data, size));
  // A name found is never empty and always well-formed UTF-8, fit for a window title.
  if (name && (name->empty() || !kovra::is_valid_utf8(*name))) std::abort();
  return 0;
}
