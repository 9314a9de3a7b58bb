// One file of the package as a build plans it: its package path and where its bytes come from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace kovra::pack {

struct PlannedEntry {
  std::string path;              // the package path, "/" between pieces, UTF-8
  std::filesystem::path source;  // the file whose bytes it holds
  std::uint64_t size = 0;        // as seen while collecting, for progress only
  // Where the bytes come from when not from source itself: a zip member, a rewritten file.
  // source then only names it in messages.
  std::function<Outcome<std::vector<std::uint8_t>>()> content = {};
};

// The entry's bytes, from wherever they come.
Outcome<std::vector<std::uint8_t>> read_content(const PlannedEntry& entry);

}  // namespace kovra::pack
