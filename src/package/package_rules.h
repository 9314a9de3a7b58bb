// What a package may name: its entries' paths and its application's name, which become paths
// of the cache folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/io_error.h"

namespace kovra {

// Refuses (InvalidData "təhlükəli yol") any path that could leave the staging folder or name
// something other than a plain file inside it.
Result<void> check_entry_path(std::string_view path);

// A name or version holding a separator or a colon would put the folder, and the removal that
// clears its way, outside the cache root; one holding <>"|?* or a version ending in a dot or a
// space names a folder Windows refuses or renames. All are refused as "təhlükəli yol".
Result<void> check_application_name(std::string_view app_name, std::string_view app_version);

// The first of the reasons above that a name or version holds, for a refusal that says which.
enum class NamePartFault : std::uint8_t { None, Separator, Colon, RefusedCharacter };
NamePartFault name_part_fault(std::string_view part);
// Windows trims a trailing dot or space from a name it creates; the folder name ends with the
// version, or with the hyphen when the version is empty.
bool ends_as_windows_trims(std::string_view version);

}  // namespace kovra
