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
  // Where the file gives the value, "pyproject.toml:7: key \"python\"", for what a later check says
  // of it; empty for the command line's.
  std::string origin = {};
  // A near miss of a key or table the file is read for ("pyproject.toml:3 has `verison`"): not an
  // error, since [project] may hold keys kovra-pack does not read and other tools' tables are
  // theirs, but said beside the usage error it causes. `option`: the option the key would have
  // given; null for a table, which could have given any.
  std::string near_miss = {};

  bool is_input() const {
    return option == nullptr && generated_path.empty() && !requirement && !requires_python && near_miss.empty();
  }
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

// Why a build of that project file has no application files: where they were looked for, and
// that `inputs` names them (with the folder that holds the entry script, when one does).
std::string missing_inputs_reason(const std::filesystem::path& file, std::string_view entry);

// How many single-character edits (a transposition counts as one) make one name the other.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace kovra::pack
