// The temporary folder of a build step, the same code on every platform.
#include <system_error>

#include "platform/platform.h"

namespace kovra::pack {

Outcome<std::filesystem::path> make_temporary_folder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return failure("no temporary folder: " + error.message());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path folder = base / ("kovra-pack-" + std::to_string(process_id()) + "-" + std::to_string(attempt));
    if (std::filesystem::create_directory(folder, error)) return folder;
    if (error) return failure("cannot create " + shown_path(folder) + ": " + error.message());
  }
  return failure("cannot create a temporary folder in " + shown_path(base));
}

}  // namespace kovra::pack
