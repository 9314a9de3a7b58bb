// A hint for an entry script that is not in the package: the package paths it may have meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plan/collect.h"

namespace kovra::pack {

// " (did you mean \"tiny/tiny.py\"?)" when package paths end in the pieces the entry script
// is made of, or the entry script ends in a package path's pieces ("examples/hello/hello.py"
// for "hello/hello.py"), compared as Windows compares names; "" when none does. At most three:
// those sharing the most pieces first, then those outside the python folder.
std::string entry_suggestion(const std::vector<PlannedEntry>& entries, std::string_view entry);

}  // namespace kovra::pack
