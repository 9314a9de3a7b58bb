// Turning the build's inputs into the package's entry list: which file goes to which path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"
#include "options.h"

namespace kovra::pack {

struct PlannedEntry {
  std::string path;              // the package path, "/" between pieces, UTF-8
  std::filesystem::path source;  // the file whose bytes it holds
  std::uint64_t size = 0;        // as seen while collecting, for progress only
};

// Every file of the python folder (below "python") and of the inputs, sorted by the bytes of
// their package paths, every path checked and no two naming the same file on Windows.
Outcome<std::vector<PlannedEntry>> collect_entries(const BuildOptions& options);

// The interpreter and entry script that the launcher will start must be in the package.
Outcome<void> check_startable(const std::vector<PlannedEntry>& entries, const BuildOptions& options);


}  // namespace kovra::pack
