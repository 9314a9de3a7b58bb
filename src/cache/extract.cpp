// The portable rules of unpacking: the staging folder's name.
#include "cache/extract.h"

#include <string>

#include "base/unicode.h"

namespace kovra {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::u16string staging_folder_path(std::u16string_view application_folder, std::uint32_t process_id) {
  // The folder name starts after the last separator, or after a leading drive designator ("D:demo-1.0").
  std::size_t name_start = application_folder.size();
  while (name_start > 0 && !is_separator(application_folder[name_start - 1])) --name_start;
  if (name_start == 0 && application_folder.size() >= 2 && application_folder[1] == u':') name_start = 2;

  std::u16string staging(application_folder);
  std::size_t dot = application_folder.rfind(u'.');
  // A dot after the name's first character: the suffix replaces the extension.
  if (dot != std::u16string_view::npos && dot > name_start) staging.resize(dot);
  staging += kStagingSuffix;
  staging += utf8_to_utf16(std::to_string(process_id));
  return staging;
}

}  // namespace kovra
