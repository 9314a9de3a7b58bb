// Planning a build: each check in the order a user would fix them, usage errors first.
#include "plan/build_plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include "launcher/names.h"
#include "package/package_rules.h"
#include "plan/compile_step.h"
#include "plan/dependency_step.h"
#include "plan/entry_check.h"
#include "plan/existing_output.h"
#include "platform/case_folding.h"
#include "platform/platform.h"
#include "python-inputs/distribution.h"
#include "python-inputs/package_layout.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

Outcome<void> check_header_strings(const BuildOptions& options) {
  auto name = check_folder_name_part("--name", options.name, false);
  if (!name) return name;
  auto version = check_folder_name_part("--version", options.version, true);
  if (!version) return version;
  return check_folder_name_end("--version", options.version);
}

Outcome<std::vector<PlannedEntry>> checked_entries(const BuildOptions& options, const Console& console,
                                                   std::optional<PackedInterpreter>& interpreter,
                                                   std::size_t& application_files,
                                                   std::vector<PackedDistribution>& distributions) {
  std::vector<std::string> notes;
  WheelsInstalled installed;
  auto planned = collect_files(options, &notes, &installed, &interpreter);
  if (!planned) return std::unexpected(planned.error());
  auto flush_notes = [&] {
    for (const std::string& note : notes) console.err("kovra-pack: " + note + "\n");
    notes.clear();
  };
  flush_notes();
  auto startable = check_startable(*planned, options);
  if (!startable) return std::unexpected(startable.error());
  // The DLL may have been left out since (--exclude): CPython cannot start without it either.
  const bool dll_packed = interpreter && std::any_of(planned->begin(), planned->end(), [&](const PlannedEntry& entry) {
    return fold_case(entry.path) == fold_case(std::string(layout::kPython) + interpreter->version.dll);
  });
  if (!dll_packed) {
    console.err("kovra-pack: warning: python folder " + in_quotes(options.python) + " holds no pythonXY.dll beside " +
                (options.flavour == Flavour::Gui ? "pythonw.exe" : "python.exe") + ": CPython cannot start without it\n");
  }
  auto imports = check_entry_imports(*planned, options, console, interpreter);
  if (!imports) return std::unexpected(imports.error());
  auto dependencies = check_packed_dependencies(*planned, options, console, interpreter, installed);
  if (!dependencies) return std::unexpected(dependencies.error());
  distributions = std::move(*dependencies);
  const std::string python = fold_case(layout::kPython);
  application_files = static_cast<std::size_t>(std::count_if(planned->begin(), planned->end(), [&](const PlannedEntry& e) {
    return !fold_case(e.path).starts_with(python);
  }));
  // The checks above see every module where its own file would be; the archive comes after them.
  auto laid_out = lay_out_entries(*planned, options, &notes, interpreter);
  if (!laid_out) return std::unexpected(laid_out.error());
  flush_notes();
  auto compiled = compile_archived_modules(*planned, options, notes);
  if (!compiled) return std::unexpected(compiled.error());
  flush_notes();
  if (planned->size() > std::numeric_limits<std::uint32_t>::max()) return failure("too many files for one package");
  return planned;
}

// A launcher given by option is taken as it stands, without looking whether it exists; only
// finding the default one can fail here.
Outcome<fs::path> launcher_path(const BuildOptions& options) {
  if (options.launcher) return path_from_utf8(*options.launcher);
  return default_launcher(options.flavour);
}

// The inputs read besides the package's files; those are checked while they are collected. The
// packer's own program and both launchers where it finds them are among them, used or not.
Outcome<void> check_template_inputs(const BuildOptions& options, const fs::path& launcher) {
  const BuildOutputs outputs(options);
  auto distinct = outputs.check_input(launcher, "--launcher");
  if (distinct && options.resources.icon) distinct = outputs.check_input(path_from_utf8(*options.resources.icon), "--icon");
  if (distinct && options.resources.manifest) {
    distinct = outputs.check_input(path_from_utf8(*options.resources.manifest), "--manifest");
  }
  if (distinct && options.config) distinct = outputs.check_input(path_from_utf8(*options.config), "the project file");
  if (auto own = own_executable_path(); distinct && own) {
    distinct = outputs.check_input(*own, "kovra-pack's own program");
    for (Flavour flavour : {Flavour::Console, Flavour::Gui}) {
      auto beside = default_launcher(flavour);
      if (distinct && beside) distinct = outputs.check_input(*beside, "kovra-pack's launcher");
    }
  }
  return distinct;
}

// The output's folder, which the write phase makes when it is missing; a file where a folder
// of its path should be is refused now.
Outcome<fs::path> output_folder(const fs::path& output, bool& missing) {
  std::error_code error;
  if (fs::is_directory(output, error)) return failure("output " + shown_path(output) + " is a folder");
  fs::path folder = output.parent_path();
  if (folder.empty()) folder = ".";
  if (!output.has_filename()) return failure("output " + shown_path(output) + " names no file");
  missing = false;
  for (fs::path ancestor = folder; !ancestor.empty(); ancestor = ancestor.parent_path()) {
    const fs::file_status status = fs::status(ancestor, error);
    if (fs::is_directory(status)) break;
    if (fs::exists(status)) {
      return failure("output folder " + shown_path(folder) + " cannot be made: " + shown_path(ancestor) + " is a file");
    }
    missing = true;
    if (ancestor == ancestor.parent_path()) break;
  }
  return folder;
}

// The launcher joins the script onto a Windows path: backslashes make the interpreter's
// sys.argv[0] and __file__ look as Windows writes paths.
std::string windows_entry_script(std::string entry) {
  // "app/main.py" becomes "app\main.py" in this copy only; options.entry keeps its form.
  std::replace(entry.begin(), entry.end(), '/', '\\');
  return entry;
}

}  // namespace

Outcome<fs::path> find_launcher(const fs::path& program_folder, Flavour flavour) {
  const char* name = flavour == Flavour::Gui ? "launcher-gui.exe" : "launcher-console.exe";
  // A wheel's data files land in the installation's root, its scripts in bin or Scripts below it;
  // a per-user install on Windows puts its Scripts one folder deeper (Python38\Scripts).
  const fs::path folders[] = {program_folder, (program_folder / "../lib/kovra-pack").lexically_normal(),
                              (program_folder / "../../lib/kovra-pack").lexically_normal()};
  std::string looked;
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (fs::is_regular_file(folder / name, error)) return folder / name;
    looked += (looked.empty() ? "" : ", ") + shown_path(folder);
  }
  return failure(std::string(name) + " is in none of the folders kovra-pack looks in (" + looked +
                 "): copy the launchers beside kovra-pack, or name one with --launcher FILE");
}

Outcome<fs::path> default_launcher(Flavour flavour) {
  auto own = own_executable_path();
  if (!own) return std::unexpected(own.error());
  return find_launcher(own->parent_path(), flavour);
}

Outcome<BuildPlan> plan_build(const BuildOptions& options, const Console& console) {
  auto header_ok = check_header_strings(options);
  if (!header_ok) return std::unexpected(header_ok.error());
  auto resources = plan_resources(options);
  if (!resources) return std::unexpected(resources.error());
  std::optional<PackedInterpreter> interpreter;
  std::size_t application_files = 0;
  std::vector<PackedDistribution> distributions;
  auto entries = checked_entries(options, console, interpreter, application_files, distributions);
  if (!entries) return std::unexpected(entries.error());
  auto launcher = launcher_path(options);
  if (!launcher) return std::unexpected(launcher.error());
  auto distinct = check_template_inputs(options, *launcher);
  if (!distinct) return std::unexpected(distinct.error());
  const fs::path output = path_from_utf8(options.output);
  bool missing = false;
  auto folder = output_folder(output, missing);
  if (!folder) return std::unexpected(folder.error());
  return BuildPlan{std::move(*entries), std::move(*launcher), output, std::move(*folder),
                   windows_entry_script(options.entry), std::move(*resources), missing, application_files,
                   std::move(interpreter), std::move(distributions)};
}

}  // namespace kovra::pack
