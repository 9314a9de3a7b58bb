// Who of the packed distributions requires whom: the edges a bill of materials lists. Markers
// are evaluated as the dependency check evaluates them, and extras followed where asked.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "dependency_check.h"

namespace kovra::python {

struct DependencyGraph {
  // Indices into the packed distributions, in the order first required, each once.
  std::vector<std::vector<std::size_t>> of_requirers;
  std::vector<std::vector<std::size_t>> of_packed;
};

// A requirement names a packed distribution by its normalised name, whatever version is packed
// (the check warns of a version that does not match); one that names nothing packed, cannot be
// read, or whose marker is false or cannot be decided before the program runs adds no edge.
// The requirements of an extra that a requirement asks for are edges of the distribution that
// has the extra.
DependencyGraph packed_dependency_graph(std::span<const Requirer> requirers,
                                        std::span<const DistributionMetadata> packed,
                                        const MarkerEnvironment& environment);

}  // namespace kovra::python
