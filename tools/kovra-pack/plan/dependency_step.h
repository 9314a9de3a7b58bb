// The requirements of the distributions packed into site-packages, checked against one
// another before anything is written.
#pragma once

#include <vector>

#include "command/options.h"
#include "plan/collect.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace kovra::pack {

// One warning line per unmet requirement, naming who requires what; a note for one that only
// the user's machine can decide. With --strict any warning refuses the build.
Outcome<void> check_packed_dependencies(const std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                        const Console& console);

}  // namespace kovra::pack
