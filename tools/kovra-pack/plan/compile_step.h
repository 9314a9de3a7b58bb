// Compiling the module archive's modules while the package is built, so that no start compiles
// them: an interpreter of the packed Python's version runs the bootstrap over the archive and the
// code cache it writes goes into the package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/options.h"
#include "platform/failure.h"
#include "python-inputs/planned_entry.h"

namespace kovra::pack {

// What an interpreter that compiles for the package must report: the magic number of the packed
// standard library's compiled files (as hex), or, where it has none, being a final release of X.Y.
struct CompileTarget {
  int minor = 0;
  std::optional<std::string> magic;
  std::string wanted() const;  // the compile script's first argument
};

// The magic number that the first compiled file of the packed standard library starts with
// (in pythonXY.zip or below python/Lib outside site-packages), if it has one.
Outcome<std::optional<std::string>> packed_magic(const std::vector<PlannedEntry>& entries);

// What a candidate's first line of output says of it, "interpreter MAGIC X.Y.Z LEVEL", as a
// note reads it ("Python 3.8.18, magic 550d0d0a"), or nothing when the line is not there.
std::optional<std::string> reported_interpreter(std::string_view output);

// Adds the code cache of the module archive to entries when the build has an archive and an
// interpreter to compile with, and says in notes what it did or why not. --no-compile makes it
// do nothing; an interpreter named with --compile-with that is not one of the packed version's
// refuses the build.
Outcome<void> compile_archived_modules(std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                       std::vector<std::string>& notes);

}  // namespace kovra::pack
