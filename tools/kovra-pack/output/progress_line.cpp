// Megabytes with one decimal: fine enough to see a large pack move, short enough for one line.
#include "output/progress_line.h"

#include <cstdio>

namespace kovra::pack {

std::string compress_progress(std::size_t files_done, std::size_t files, std::uint64_t bytes_done, std::uint64_t bytes) {
  char sizes[64];
  std::snprintf(sizes, sizeof sizes, "%.1f/%.1f MB", static_cast<double>(bytes_done) / 1e6, static_cast<double>(bytes) / 1e6);
  return "\rkovra-pack: compressing " + std::to_string(files_done) + "/" + std::to_string(files) + " files, " + sizes +
         (files_done == files ? "\n" : "");
}

}  // namespace kovra::pack
