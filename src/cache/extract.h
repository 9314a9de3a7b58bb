// Unpacking a package into a staging folder of this process and publishing it by one rename.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/package.h"
#include "report/io_error.h"

namespace kovra {

Result<void> extract_and_publish(std::u16string_view application_folder, const LoadedPackage& package);

std::u16string staging_folder_path(std::u16string_view application_folder, std::uint32_t process_id);

Result<void> check_entry_path(std::string_view path);

}  // namespace kovra
