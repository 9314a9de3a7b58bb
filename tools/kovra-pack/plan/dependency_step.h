// The requirements of the distributions packed into site-packages, checked against one
// another before anything is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/options.h"
#include "plan/collect.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "python-inputs/interpreter_release.h"

namespace kovra::pack {

// A distribution in site-packages as the build learnt it: its METADATA, and the wheel it came
// from with that file's hash (none when the python folder brought it along).
struct PackedDistribution {
  std::string dist_info;  // the folder's name: "click-8.1.3.dist-info"
  python::DistributionMetadata metadata;
  std::filesystem::path wheel = {};
  std::string wheel_sha256 = {};
};

// One warning line per unmet requirement, naming who requires what; a note for one that only
// the user's machine can decide. With --strict any warning refuses the build. The markers are
// decided for the packed interpreter; without one nothing is checked. Gives every packed
// distribution whose METADATA can be read, in the order of their paths.
Outcome<std::vector<PackedDistribution>> check_packed_dependencies(const std::vector<PlannedEntry>& entries,
                                                                   const BuildOptions& options, const Console& console,
                                                                   const std::optional<PackedInterpreter>& interpreter,
                                                                   const WheelsInstalled& installed = {});

// Whether a package path is a distribution's METADATA, directly in python/Lib/site-packages.
bool is_packed_metadata(std::string_view path);

}  // namespace kovra::pack
