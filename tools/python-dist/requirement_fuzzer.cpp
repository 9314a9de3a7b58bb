// Fuzzes the requirement, marker and version readers: any text is read or refused with a
// reason; what is read evaluates without fault, and versions keep a consistent order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "python-dist/requirement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kovra::python;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto requirement = parse_requirement(text);
  if (!requirement) {
    if (requirement.error().empty()) std::abort();
  } else {
    if (requirement->name.empty()) std::abort();
    if (requirement->marker) (void)requirement->marker->evaluate(windows_cpython_environment(3, 8), "extra");
    const std::string_view version_text = "1.0rc1.post2.dev3+local.7";
    for (const Specifier& specifier : requirement->specifiers) (void)meets(version_text, parse_version(version_text), specifier);
  }
  // The text's halves as versions: the order is total and antisymmetric.
  auto first = parse_version(text.substr(0, size / 2));
  auto second = parse_version(text.substr(size / 2));
  if (first && compare(*first, *first) != 0) std::abort();
  if (first && second && (compare(*first, *second) < 0) != (compare(*second, *first) > 0)) std::abort();
  return 0;
}
