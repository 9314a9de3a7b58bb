// What the packer accepts as application name, version and entry path, and when two entry
// paths name the same file on Windows.
#pragma once

#include <string>
#include <string_view>

#include "failure.h"

namespace kovra::pack {

// The name and version form the unpacked folder's name "{name}-{version}": no separator, drive
// designator, colon, NUL or control character; the name must not be empty. what: "--name".
Outcome<void> check_folder_name_part(std::string_view what, std::string_view text, bool may_be_empty);

// The launcher's own check, and on top the names Windows cannot create as given: reserved
// characters, and pieces ending in a dot or a space, which Windows would silently trim.
Outcome<void> check_package_path(std::string_view path);

// Two paths name the same file on Windows when their keys are equal: either separator, "."
// pieces dropped, letters compared without case.
std::string windows_path_key(std::string_view path);

// Upper-cases every letter of the BMP as NTFS does when it compares names (the simple upper-case
// mapping); other characters stay as they are. The text is well-formed UTF-8.
std::string fold_case(std::string_view text);

}  // namespace kovra::pack
