// The same walk as the dependency check's, keeping edges instead of findings.
#include "dependency_graph.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "requirement.h"

namespace kovra::python {
namespace {

// Collects edges from requirement strings to packed distributions in two phases. add_edges
// resolves a list of requirements by normalised name, appends the indices it finds and queues each
// pair of distribution and extra it meets for the first time. follow_extras then drains that
// queue, reading the distribution's requirements again with the extra set, which may queue further
// pairs. packed_dependency_graph must finish the passes without an extra before it drains the
// queue, so that edges wanted unconditionally come first.
class GraphWalk {
 public:
  GraphWalk(std::span<const DistributionMetadata> packed, const MarkerEnvironment& environment)
      : packed_(packed), environment_(environment) {
    for (std::size_t i = 0; i < packed.size(); ++i) by_name_.emplace(normalized_name(packed[i].name), i);
  }

  // The edges of one set of requirements, for no extra ("") or for one extra only.
  void add_edges(const std::vector<std::string>& requirements, const std::string& extra, std::vector<std::size_t>& edges) {
    for (const std::string& text : requirements) {
      auto requirement = parse_requirement(text);
      if (!requirement || !applies(*requirement, extra)) continue;
      auto found = by_name_.find(normalized_name(requirement->name));
      if (found == by_name_.end()) continue;
      if (std::find(edges.begin(), edges.end(), found->second) == edges.end()) edges.push_back(found->second);
      for (const std::string& asked : requirement->extras) {
        const std::string key = normalized_name(asked);
        // Outside the duplicate test above, because an edge already present can still ask for a
        // new extra. The insert succeeds once per pair, so extras that ask for each other cannot
        // keep follow_extras running.
        if (asked_.insert({found->second, key}).second) pending_.emplace_back(found->second, key);
      }
    }
  }

  void follow_extras(std::vector<std::vector<std::size_t>>& of_packed) {
    while (!pending_.empty()) {
      // Copied out, since pop_front destroys the element and add_edges may push to the queue while
      // it uses the extra.
      auto [index, extra] = pending_.front();
      pending_.pop_front();
      add_edges(packed_[index].requires_dist, extra, of_packed[index]);
    }
  }

 private:
  bool applies(const Requirement& requirement, const std::string& extra) const {
    if (!requirement.marker) return extra.empty();
    // Such a marker gives the same answer in each pass, and the pass without an extra has already
    // dealt with it.
    if (!extra.empty() && !requirement.marker->mentions_extra()) return false;
    auto holds = requirement.marker->evaluate(environment_, extra);
    return holds && *holds;
  }

  std::span<const DistributionMetadata> packed_;
  const MarkerEnvironment& environment_;
  std::map<std::string, std::size_t> by_name_;  // the first of a name packed twice
  std::set<std::pair<std::size_t, std::string>> asked_;
  std::deque<std::pair<std::size_t, std::string>> pending_;
};

}  // namespace

DependencyGraph packed_dependency_graph(std::span<const Requirer> requirers,
                                        std::span<const DistributionMetadata> packed,
                                        const MarkerEnvironment& environment) {
  DependencyGraph graph;
  graph.of_requirers.resize(requirers.size());
  graph.of_packed.resize(packed.size());
  GraphWalk walk(packed, environment);
  for (std::size_t i = 0; i < requirers.size(); ++i) walk.add_edges(requirers[i].requirements, "", graph.of_requirers[i]);
  // Each packed distribution is walked, even one that no requirer reaches.
  for (std::size_t i = 0; i < packed.size(); ++i) walk.add_edges(packed[i].requires_dist, "", graph.of_packed[i]);
  walk.follow_extras(graph.of_packed);
  return graph;
}

}  // namespace kovra::python
