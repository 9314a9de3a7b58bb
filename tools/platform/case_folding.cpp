// The upper-case table and the folding of names through it.
#include "platform/case_folding.h"

#include <algorithm>
#include <iterator>

#include "base/unicode.h"

namespace kovra::pack {
namespace {

struct CasePair {
  char16_t unit;
  char16_t upper;
};

// NTFS compares names after mapping each UTF-16 unit through its upper-case table, which is the
// simple upper-case mapping of the BMP; units outside it, surrogates included, stay as they are.
constexpr CasePair kUpperCase[] = {
#include "platform/upper_case_table.inc"
};

}  // namespace

char16_t upper(char16_t c) {
  const CasePair* end = std::end(kUpperCase);
  const CasePair* found = std::lower_bound(std::begin(kUpperCase), end, c,
                                           [](const CasePair& pair, char16_t unit) { return pair.unit < unit; });
  return found != end && found->unit == c ? found->upper : c;
}

std::string fold_case(std::string_view text) {
  // The table holds BMP units only, so unit by unit is enough; surrogate pairs pass unchanged.
  std::u16string units = utf8_to_utf16(text);
  for (char16_t& unit : units) unit = upper(unit);
  return path_text(units);
}

}  // namespace kovra::pack
