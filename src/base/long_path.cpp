#include "base/long_path.h"

namespace kovra {

std::u16string with_long_path_prefix(std::u16string_view full) {
  if (full.starts_with(u"\\\\?\\") || full.starts_with(u"\\\\.\\")) return std::u16string(full);
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (full.size() >= 2 && separator(full[0]) && separator(full[1])) {
    return u"\\\\?\\UNC\\" + std::u16string(full.substr(2));
  }
  return u"\\\\?\\" + std::u16string(full);
}

}  // namespace kovra
