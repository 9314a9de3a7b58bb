// Unpacking a package into a staging folder of this process and publishing it by one rename.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cache/inflate.h"
#include "package/package.h"
#include "report/io_error.h"

namespace kovra {

Result<void> extract_and_publish(std::u16string_view application_folder, const LoadedPackage& package);

// The same for a given process id, whose staging folder it uses: lets a test stand in for a
// launcher that happens to run under the id of an earlier one.
Result<void> extract_and_publish(std::u16string_view application_folder, const LoadedPackage& package,
                                 std::uint32_t process_id);

std::u16string staging_folder_path(std::u16string_view application_folder, std::uint32_t process_id);

// Refuses (InvalidData "təhlükəli yol") any path that could leave the staging folder or name
// something other than a plain file inside it.
Result<void> check_entry_path(std::string_view path);

}  // namespace kovra
