// What the packer accepts as application name, version and entry path, and when two entry
// paths name the same file on Windows.
#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace kovra::pack {

// The name and version form the unpacked folder's name "{name}-{version}": the launcher's rule
// (no separator, colon or one of <>"|?*), and the packer's own: valid UTF-8, no NUL or control
// character, and a name that is not empty. what: "--name". A refusal is a usage error.
Outcome<void> check_folder_name_part(std::string_view what, std::string_view text, bool may_be_empty);

// The version ends the folder's name, and Windows trims a dot or a space from a name's end.
Outcome<void> check_folder_name_end(std::string_view what, std::string_view text);

// The launcher's own check, and on top the names Windows cannot create as given: reserved
// characters, and pieces ending in a dot or a space, which Windows would silently trim.
Outcome<void> check_package_path(std::string_view path);

// On a volume with short names, `other` (a name of the same folder) may be given `name` as its
// generated 8.3 name: then creating `name` after it opens the other file instead. True when
// `name` has that shape ("~" and digits ending a base of at most eight characters, an extension
// of at most three) and could be made from `other`.
bool could_be_short_name_of(std::string_view name, std::string_view other);

// Two paths name the same file on Windows when their keys are equal: either separator, "."
// pieces dropped, letters compared without case.
std::string windows_path_key(std::string_view path);

}  // namespace kovra::pack
