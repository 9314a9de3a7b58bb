// The requirements of the distributions packed into site-packages, checked against one
// another before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/options.h"
#include "plan/collect.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "python-inputs/distribution.h"

namespace kovra::pack {

// One warning line per unmet requirement, naming who requires what; a note for one that only
// the user's machine can decide. With --strict any warning refuses the build.
Outcome<void> check_packed_dependencies(const std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                        const Console& console);

// Whether a package path is a distribution's METADATA, directly in python/Lib/site-packages.
bool is_packed_metadata(std::string_view path);

// The packed interpreter's full version ("3.8.1") from its DLL's version resource, or "".
std::string packed_full_version(const std::vector<PlannedEntry>& entries, const InterpreterVersion& interpreter);

}  // namespace kovra::pack
