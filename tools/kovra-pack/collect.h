// Turning the build's inputs into the package's entry list: which file goes to which path.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "options.h"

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

// Every file of the python folder (below "python") and of the inputs, sorted by the bytes of
// their package paths, every path checked and no two naming the same file on Windows. The
// python folder may be an embeddable zip; wheels are installed into its Lib/site-packages and
// its ._pth files extended. Notes on what was left out go to notes.
Outcome<std::vector<PlannedEntry>> collect_entries(const BuildOptions& options, std::vector<std::string>* notes = nullptr);

// The interpreter and entry script that the launcher will start must be in the package.
Outcome<void> check_startable(const std::vector<PlannedEntry>& entries, const BuildOptions& options);


}  // namespace kovra::pack
