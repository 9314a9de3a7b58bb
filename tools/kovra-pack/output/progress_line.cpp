// Megabytes with one decimal: fine enough to see a large pack move, short enough for one line.
#include "output/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace kovra::pack {

std::string compress_progress(std::size_t files_done, std::size_t files, std::uint64_t bytes_done, std::uint64_t bytes) {
  char sizes[64];
  std::snprintf(sizes, sizeof sizes, "%.1f/%.1f MB", static_cast<double>(bytes_done) / 1e6, static_cast<double>(bytes) / 1e6);
  return "\rkovra-pack: compressing " + std::to_string(files_done) + "/" + std::to_string(files) + " files, " + sizes +
         (files_done == files ? "\n" : "");
}

std::vector<std::string> shown_sizes(std::span<const std::uint64_t> sizes) {
  const std::uint64_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  const bool mega = largest >= 1'000'000;
  std::vector<std::string> out;
  for (std::uint64_t size : sizes) {
    if (largest < 10'000) {
      out.push_back(std::to_string(size) + " bytes");
      continue;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(size) / (mega ? 1e6 : 1e3), mega ? "MB" : "kB");
    out.emplace_back(text);
  }
  return out;
}

}  // namespace kovra::pack
