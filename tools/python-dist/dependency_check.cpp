// The check walks requirements from every requirer, and follows an extra into the required
// distribution's own Requires-Dist once per distribution and extra.
#include "dependency_check.h"

#include <deque>
#include <map>
#include <set>

#include "requirement.h"
#include "text/in_quotes.h"
#include "version.h"

namespace kovra::python {
namespace {

// A requirement in a message: in double quotes, or single ones when its marker holds double
// quotes, so that no quotes stand inside quotes of their own kind.
std::string shown_requirement(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return in_quotes(text);
  std::string out(text);
  if (text.find('\'') == std::string_view::npos) {
    out.insert(out.begin(), '\'');
    out.push_back('\'');
  }
  return out;
}

// Keeps the name and version as the metadata spells them, so a reader can find the package;
// normalised names are left to the lookups.
std::string shown_distribution(const DistributionMetadata& distribution) {
  return distribution.name + " " + distribution.version;
}

class Checker {
 public:
  Checker(std::span<const DistributionMetadata> packed, const MarkerEnvironment& environment)
      : environment_(environment) {
    for (const DistributionMetadata& distribution : packed) {
      // emplace leaves an existing entry alone, so of two distributions with one normalised name
      // the first answers requirements, and the warning gives its version first.
      auto [it, added] = packed_.emplace(normalized_name(distribution.name), &distribution);
      if (!added) {
        warn(distribution.name + " is packed twice, as " + it->second->version + " and " + distribution.version);
      }
    }
  }

  // An empty extra stands for the plain pass, in which no extra is asked for.
  void check_all(const std::string& who, const std::vector<std::string>& requirements, const std::string& extra) {
    for (const std::string& text : requirements) check_one(who, text, extra);
  }

  void check_distribution(const DistributionMetadata& distribution, const std::string& extra) {
    check_all(shown_distribution(distribution), distribution.requires_dist, extra);
  }

  // Requires-Python against the packed interpreter's full version, as pip checks it.
  void check_python(const std::string& who, const std::string& requires_python) {
    if (requires_python.empty()) return;
    auto specifiers = parse_specifier_set(requires_python);
    if (!specifiers) {
      warn(who + " has a Requires-Python that cannot be read, " + in_quotes(requires_python) + ": " + specifiers.error());
      return;
    }
    auto python = environment_.values.find("python_full_version");
    if (python == environment_.values.end()) {
      note(who + " requires Python " + requires_python + "; not checked, as the packed interpreter's "
           "full version is not known");
      return;
    }
    const auto version = parse_version(python->second);
    for (const Specifier& specifier : *specifiers) {
      if (meets(python->second, version, specifier)) continue;
      warn(who + " requires Python " + requires_python + ", but the packed interpreter is " + python->second);
      return;
    }
  }

  // The extras asked for so far, and those they ask for in turn; each distribution and extra once.
  void follow_extras() {
    // check_distribution can append to pending_ while this loop runs. It still ends, even when two
    // distributions ask for each other's extras, because asked_ lets a pair into the queue once.
    while (!pending_.empty()) {
      // The pair is copied, since pop_front destroys the element before extra is used.
      auto [distribution, extra] = pending_.front();
      pending_.pop_front();
      check_distribution(*distribution, extra);
    }
  }

  // Callable only on an rvalue, as it moves the findings out and leaves the checker spent.
  DependencyFindings findings() && { return std::move(findings_); }

 private:
  void warn(std::string line) {
    // The set takes a copy before the line is moved. A requirement marked for two extras is
    // checked once for each when both are asked for, yet gives one line.
    if (seen_.insert(line).second) findings_.warnings.push_back(std::move(line));
  }
  void note(std::string line) {
    if (seen_.insert(line).second) findings_.notes.push_back(std::move(line));
  }

  void check_one(const std::string& who, const std::string& text, const std::string& extra) {
    auto requirement = parse_requirement(text);
    if (!requirement) {
      warn(who + " has a requirement that cannot be read, " + shown_requirement(text) + ": " + requirement.error());
      return;
    }
    if (requirement->marker) {
      // For an extra, only what that extra adds: the rest was checked without it.
      if (!extra.empty() && !requirement->marker->mentions_extra()) return;
      auto applies = requirement->marker->evaluate(environment_, extra);
      if (!applies) {
        note(who + " requires " + shown_requirement(text) + " where its marker holds; not checked, as " + applies.error());
        return;
      }
      if (!*applies) return;
    } else if (!extra.empty()) {
      return;
    }
    auto found = packed_.find(normalized_name(requirement->name));
    if (found == packed_.end()) {
      warn(who + " requires " + shown_requirement(text) + ", but " + requirement->name + " is not packed");
      return;
    }
    const DistributionMetadata& packed = *found->second;
    const std::optional<Version> version = parse_version(packed.version);
    for (const Specifier& specifier : requirement->specifiers) {
      if (meets(packed.version, version, specifier)) continue;
      warn(who + " requires " + shown_requirement(text) + ", but " + shown_distribution(packed) + " is packed");
      return;
    }
    for (const std::string& asked : requirement->extras) {
      std::string key = normalized_name(asked);
      if (asked_.insert({found->first, key}).second) pending_.emplace_back(&packed, key);
    }
  }

  const MarkerEnvironment& environment_;
  std::map<std::string, const DistributionMetadata*> packed_;
  std::set<std::pair<std::string, std::string>> asked_;  // distribution and extra, both normalised
  std::deque<std::pair<const DistributionMetadata*, std::string>> pending_;
  std::set<std::string> seen_;
  DependencyFindings findings_;
};

}  // namespace

DependencyFindings check_dependencies(std::span<const Requirer> requirers, std::span<const DistributionMetadata> packed,
                                      const MarkerEnvironment& environment) {
  Checker checker(packed, environment);
  for (const Requirer& requirer : requirers) {
    checker.check_python(requirer.shown, requirer.requires_python);
    checker.check_all(requirer.shown, requirer.requirements, "");
  }
  for (const DistributionMetadata& distribution : packed) {
    checker.check_python(shown_distribution(distribution), distribution.requires_python);
    checker.check_distribution(distribution, "");
  }
  checker.follow_extras();
  return std::move(checker).findings();
}

}  // namespace kovra::python
