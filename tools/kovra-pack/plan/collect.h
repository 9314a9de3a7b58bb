// Turning the build's inputs into the package's entry list: which file goes to which path.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/options.h"
#include "platform/failure.h"
#include "python-dist/dependency_check.h"
#include "python-dist/distribution_metadata.h"
#include "python-inputs/interpreter_release.h"
#include "python-inputs/planned_entry.h"

namespace kovra::pack {

// A distribution installed from a wheel, as later steps read it instead of the wheel again.
struct InstalledWheel {
  std::filesystem::path file;
  std::string sha256;  // of the wheel file, lower-case hex
  python::DistributionMetadata metadata;
};

struct WheelsInstalled {
  std::vector<InstalledWheel> wheels;        // in the order chosen
  std::vector<python::Requirer> requirers;  // the requirements files, for the dependency check
};

// Every file of the python folder (below "python") and of the inputs, sorted by the bytes of
// their package paths, every path checked and no two naming the same file on Windows. The
// python folder may be an embeddable zip; wheels are installed into its Lib/site-packages and
// its ._pth files extended. Notes on what was left out go to notes.
Outcome<std::vector<PlannedEntry>> collect_entries(const BuildOptions& options, std::vector<std::string>* notes = nullptr);

// The two halves of it: the files each in its own place, as the inputs give them (what the
// checks of what will import look at), then the layout the program holds them in (the module
// archive, the ._pth files extended).
// The interpreter is worked out once, from the python folder, and given to interpreter.
Outcome<std::vector<PlannedEntry>> collect_files(const BuildOptions& options, std::vector<std::string>* notes = nullptr,
                                                 WheelsInstalled* installed = nullptr,
                                                 std::optional<PackedInterpreter>* interpreter = nullptr);
Outcome<void> lay_out_entries(std::vector<PlannedEntry>& entries, const BuildOptions& options,
                              std::vector<std::string>* notes, const std::optional<PackedInterpreter>& interpreter);

// The wheel files a --wheel value names: the file itself, or a folder's *.whl files in name order.
Outcome<std::vector<std::filesystem::path>> wheel_files_of(const std::string& given);

// The interpreter and entry script that the launcher will start must be in the package.
Outcome<void> check_startable(const std::vector<PlannedEntry>& entries, const BuildOptions& options);


}  // namespace kovra::pack
