// What the entry will import, checked against the packed files: an entry point's module and
// names, and a plain entry script that lies inside a package of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/options.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "python-inputs/interpreter_release.h"
#include "python-inputs/planned_entry.h"

namespace kovra::pack {

// Refuses an entry point naming a keyword of the packed interpreter's version, as a usage
// error; warns of an entry point whose module is not packed, or whose packed .py module binds
// no such name at its top level and has no such submodule (both refused with --strict), and of an
// entry script in a folder holding __init__.py, naming the entry point to write instead.
Outcome<void> check_entry_imports(const std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                  const Console& console, const std::optional<PackedInterpreter>& interpreter);

// Whether a module ("mdshow.cli") is among the package paths: a .py, .pyc or extension module,
// or a package (a folder, with or without __init__.py), at the top of the package (the entry
// script's folder), in python/Lib/site-packages or the standard library's folders. A
// top-level name found nowhere counts as found where the python folder holds a zip of the
// standard library, which is not read.
bool module_is_packed(const std::vector<PlannedEntry>& entries, const std::string& module);

// For an entry script in a package ("mdshow/cli.py" beside mdshow/__init__.py), the module it
// is ("mdshow.cli"); nothing for a script outside any package.
std::optional<std::string> module_of_script(const std::vector<PlannedEntry>& entries, const std::string& script);

}  // namespace kovra::pack
