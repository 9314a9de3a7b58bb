// The first phase of a build: every check that can refuse it without reading the launcher, and
// the list of what goes into the package. Nothing is written, and the launcher is not read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command/options.h"
#include "plan/collect.h"
#include "plan/dependency_step.h"
#include "plan/resource_plan.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace kovra::pack {

struct BuildPlan {
  std::vector<PlannedEntry> entries;  // sorted by package path, every one checked
  std::filesystem::path launcher;     // the template to copy
  std::filesystem::path output;
  std::filesystem::path output_folder;  // where the temporary file goes
  std::string entry_script;             // as the header holds it, with Windows separators
  ResourcePlan resources;
  bool make_output_folder = false;      // output_folder is missing, and made before the write
  // The application's own files (all but the python folder's), counted before the module archive
  // takes some of them in: the same for either layout.
  std::size_t application_files = 0;
  // Worked out once from the python folder; nothing where it holds no pythonXY.dll.
  std::optional<PackedInterpreter> interpreter = {};
  // Every distribution in site-packages, its METADATA read once, with the wheel it came from.
  std::vector<PackedDistribution> distributions = {};
};

// Checks the name and version, the version texts, the inputs (collecting them), that the
// interpreter and entry script are packed, the packed distributions' requirements, that no
// input is the output (nor the project file), and the output's folder. Notes and warnings go to the console.
Outcome<BuildPlan> plan_build(const BuildOptions& options, const Console& console);

// The launcher of that flavour beside kovra-pack's own executable, or where its wheel installs
// it: lib/kovra-pack beside the folder of scripts, or beside its parent.
Outcome<std::filesystem::path> default_launcher(Flavour flavour);
Outcome<std::filesystem::path> find_launcher(const std::filesystem::path& program_folder, Flavour flavour);

}  // namespace kovra::pack
