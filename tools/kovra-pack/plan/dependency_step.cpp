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

Outcome<std::vector<python::DistributionMetadata>> packed_distributions(const std::vector<PlannedEntry>& entries,
                                                                        std::vector<std::string>& warnings) {
  std::vector<python::DistributionMetadata> packed;
  for (const PlannedEntry& entry : entries) {
    if (!is_metadata(entry.path)) continue;
    auto content = read_content(entry);
    if (!content) return std::unexpected(content.error());
    auto metadata = python::parse_metadata(std::string(content->begin(), content->end()));
    if (!metadata) {
      warnings.push_back(in_quotes(entry.path) + " cannot be read: " + metadata.error());
      continue;
    }
    packed.push_back(std::move(*metadata));
  }
  return packed;
}

}  // namespace

bool is_packed_metadata(std::string_view path) { return is_metadata(path); }

Outcome<void> check_packed_dependencies(const std::vector<PlannedEntry>& entries, const BuildOptions& options,
                                        const Console& console, const std::optional<PackedInterpreter>& interpreter) {
  std::vector<std::string> warnings;
  auto packed = packed_distributions(entries, warnings);
  if (!packed) return std::unexpected(packed.error());
  if (!packed->empty() || !options.project_requirements.empty() || !options.project_requires_python.empty()) {
    if (!interpreter) {
      console.err("kovra-pack: the packed distributions' requirements are not checked: the python folder holds no "
                  "pythonXY.dll to tell the interpreter's version\n");
      return {};
    }
    const auto environment = python::windows_cpython_environment(interpreter->version.major, interpreter->version.minor,
                                                                 interpreter->full_version);
    std::vector<python::Requirer> requirers;
    if (!options.project_requirements.empty() || !options.project_requires_python.empty()) {
      requirers.push_back(
          python::Requirer{"the project " + options.name, options.project_requirements, options.project_requires_python});
    }
    auto findings = python::check_dependencies(requirers, *packed, environment);
    for (const std::string& note : findings.notes) console.err("kovra-pack: " + note + "\n");
    warnings.insert(warnings.end(), findings.warnings.begin(), findings.warnings.end());
  }
  for (const std::string& warning : warnings) console.err("kovra-pack: warning: " + warning + "\n");
  if (options.strict && !warnings.empty()) {
    return failure("--strict refuses to build with " + std::to_string(warnings.size()) +
                   (warnings.size() == 1 ? " warning" : " warnings") + " about the packed distributions");
  }
  return {};
}

}  // namespace kovra::pack
