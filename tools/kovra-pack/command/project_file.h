// A project's pyproject.toml as kovra-pack build reads it: the name and version from [project],
// and every build option from [tool.kovra], whose keys are the options table's long names.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command/entry_point.h"
#include "command/option_table.h"
#include "platform/failure.h"

namespace kovra::pack {

// One option as the file sets it, or (option null) one application input of its "inputs" list,
// or (generated_path set) a file to write into the package, value its text, or (requirement) one
// requirement string of [project] dependencies, checked against what is packed.
struct ProjectSetting {
  const BuildOption* option = nullptr;
  std::string value;  // paths already relative to the current folder
  std::string generated_path = {};
  bool requirement = false;
  bool requires_python = false;                // value: [project] requires-python
  std::optional<EntryPoint> entry_point = {};  // with generated_path: the entry point it runs

  bool is_input() const { return option == nullptr && generated_path.empty() && !requirement && !requires_python; }
};

// The file's settings in the order the options table lists them. A file that is no TOML, an
// unknown key, a value of the wrong type, a value its option refuses, and a dynamic version that
// [tool.kovra] does not give are refused as usage errors naming the file, the line and the key.
// An entry point of [project.scripts] or [project.gui-scripts] (the one [tool.kovra] script names,
// or the only one) is the entry unless an entry is given: its script is generated, the GUI
// launcher chosen for a gui-scripts one, and the project's own package (src/NAME or NAME beside
// the file) packed when no inputs are given.
// `given`: the options the command line gives, which the file then need not.
Outcome<std::vector<ProjectSetting>> read_project_file(const std::filesystem::path& file,
                                                       const std::set<std::string_view>& given);

}  // namespace kovra::pack
