// The cache root chosen from the environment, and the application folder's name.
#include "cache/cache_root.h"

#include "base/unicode.h"
#include "cache/path.h"

namespace kovra {

Result<std::u16string> resolve_cache_root(EnvironmentLookup environment, TempFolderLookup temp_folder) {
  // KOVRA_KES names the root itself; a value that is not valid Unicode is passed over.
  auto own = environment(u"KOVRA_KES");
  if (own && !has_unpaired_surrogate(*own)) return std::move(*own);

  std::u16string base;
  if (auto local = environment(u"LOCALAPPDATA")) {
    base = std::move(*local);
  } else if (auto home = environment(u"HOME")) {
    base = path_join(*home, u".cache");
  } else {
    auto temporary = temp_folder();
    if (!temporary) return fail(temporary.error());
    base = std::move(*temporary);
  }
  return path_join(path_join(base, u"Kovra"), u"tetbiqler");
}

std::u16string application_folder_path(std::u16string_view cache_root, std::string_view app_name,
                                       std::string_view app_version) {
  std::string name(app_name);
  name += '-';
  name += app_version;
  return path_join(cache_root, utf8_to_utf16(name));
}

}  // namespace kovra
