// A project's entry points ([project.scripts], [project.gui-scripts]: name = "pkg.module:function")
// as the entry script: a small script written into the package that imports the module, calls
// the function and exits with its result, as Python's installers write console scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovra::pack {

struct EntryPoint {
  std::string name;      // the key: "sysinfo"
  std::string module;    // "sysinfo.cli"
  std::string function;  // "main", or a dotted attribute path "App.run"
  bool gui = false;      // from [project.gui-scripts]

  // Where the script goes in the package: at its root, beside the project's own package, so
  // that the package's folder is on sys.path with it.
  std::string script_path() const { return name + "-script.py"; }
  // The top-level package or module the project's own code lives in: "sysinfo".
  std::string top_level() const { return module.substr(0, module.find('.')); }
};

// "pkg.module:function" with Python identifiers; extras ("[gui]") are allowed and ignored.
// Nothing for anything else.
std::optional<EntryPoint> parse_entry_point(std::string_view name, std::string_view reference, bool gui);

// The script's text.
std::string entry_script_text(const EntryPoint& entry);

// The first piece of the module or attribute path that is a keyword of Python major.minor (and
// so cannot be imported or named in the script); nothing when there is none.
std::optional<std::string> keyword_in(const EntryPoint& entry, int major, int minor);

}  // namespace kovra::pack
