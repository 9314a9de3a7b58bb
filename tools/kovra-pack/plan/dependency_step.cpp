// Every NAME-VERSION.dist-info/METADATA directly in python/Lib/site-packages describes one
// packed distribution, whether a wheel installed it or the python folder brought it along.
#include "plan/dependency_step.h"

#include <algorithm>

#include "launcher/names.h"
#include "platform/case_folding.h"
#include "python-dist/dependency_check.h"
#include "python-inputs/distribution.h"
#include "python-inputs/interpreter_release.h"
#include "python-inputs/package_layout.h"

namespace kovra::pack {
namespace fs = std::filesystem;
namespace {

bool is_metadata(std::string_view path) {
  // Compared folded, as Windows compares the paths.
  static const std::string site_packages = fold_case(layout::kSitePackages);
  std::string folded = fold_case(path);
  std::replace(folded.begin(), folded.end(), '\\', '/');
  if (!folded.starts_with(site_packages)) return false;
  std::string_view rest = std::string_view(folded).substr(site_packages.size());
  std::size_t slash = rest.find('/');
  return slash != std::string_view::npos && rest.substr(0, slash).ends_with(".DIST-INFO") &&
         rest.substr(slash + 1) == "METADATA";
}

// A wheel's METADATA entry has the wheel's path and the member's name as its source.
Outcome<std::vector<PackedDistribution>> packed_distributions(const std::vector<PlannedEntry>& entries,
                                                              const WheelsInstalled& installed,
                                                              std::vector<std::string>& warnings) {
  std::vector<PackedDistribution> packed;
  for (const PlannedEntry& entry : entries) {
    if (!is_metadata(entry.path)) continue;
    auto content = read_content(entry);
    if (!content) return std::unexpected(content.error());
    auto metadata = python::parse_metadata(std::string(content->begin(), content->end()));
    if (!metadata) {
      warnings.push_back(in_quotes(entry.path) + " cannot be read: " + metadata.error());
      continue;
    }
    std::string_view folder = entry.path;
    folder.remove_suffix(std::string_view("/METADATA").size());
    PackedDistribution distribution{std::string(folder.substr(folder.rfind('/') + 1)), std::move(*metadata)};
    const fs::path wheel = entry.source.parent_path().parent_path();
    for (const InstalledWheel& from : installed.wheels) {
      if (from.file != wheel) continue;
      distribution.wheel = from.file;
      distribution.wheel_sha256 = from.sha256;
    }
    packed.push_back(std::move(distribution));
  }
  return packed;
}

}  // namespace

bool is_packed_metadata(std::string_view path) { return is_metadata(path); }

Outcome<std::vector<PackedDistribution>> check_packed_dependencies(const std::vector<PlannedEntry>& entries,
                                                                   const BuildOptions& options, const Console& console,
                                                                   const std::optional<PackedInterpreter>& interpreter,
                                                                   const WheelsInstalled& installed) {
  std::vector<std::string> warnings;
  auto distributions = packed_distributions(entries, installed, warnings);
  if (!distributions) return std::unexpected(distributions.error());
  std::vector<python::DistributionMetadata> metadata;
  for (const PackedDistribution& distribution : *distributions) metadata.push_back(distribution.metadata);
  const std::vector<python::DistributionMetadata>* packed = &metadata;
  if (!packed->empty() || !options.project_requirements.empty() || !options.project_requires_python.empty() ||
      !installed.requirers.empty()) {
    if (!interpreter) {
      console.err("kovra-pack: the packed distributions' requirements are not checked: the python folder holds no "
                  "pythonXY.dll to tell the interpreter's version\n");
      return distributions;
    }
    const auto environment = python::windows_cpython_environment(interpreter->version.major, interpreter->version.minor,
                                                                 interpreter->full_version);
    std::vector<python::Requirer> requirers;
    if (!options.project_requirements.empty() || !options.project_requires_python.empty()) {
      requirers.push_back(
          python::Requirer{"the project " + options.name, options.project_requirements, options.project_requires_python});
    }
    requirers.insert(requirers.end(), installed.requirers.begin(), installed.requirers.end());
    auto findings = python::check_dependencies(requirers, *packed, environment);
    for (const std::string& note : findings.notes) console.err("kovra-pack: " + note + "\n");
    warnings.insert(warnings.end(), findings.warnings.begin(), findings.warnings.end());
  }
  for (const std::string& warning : warnings) console.err("kovra-pack: warning: " + warning + "\n");
  if (options.strict && !warnings.empty()) {
    return failure("--strict refuses to build with " + std::to_string(warnings.size()) +
                   (warnings.size() == 1 ? " warning" : " warnings") + " about the packed distributions");
  }
  return distributions;
}

}  // namespace kovra::pack
