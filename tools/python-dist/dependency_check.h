// Whether the distributions packed together meet each other's requirements, and those of the
// project itself: names compared normalised, markers evaluated for the packed interpreter,
// versions checked against the specifiers, extras followed only where a requirement asks.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "distribution_metadata.h"
#include "marker.h"

namespace kovra::python {

// Who asks for what: a project's dependencies, say, shown as its name.
struct Requirer {
  std::string shown;
  std::vector<std::string> requirements;
  std::string requires_python = {};  // a specifier set such as ">=3.8", or empty
};

struct DependencyFindings {
  // One line each: who requires what, and what is packed instead or that nothing is.
  std::vector<std::string> warnings;
  // Requirements whose markers cannot be decided before the program runs; not checked.
  std::vector<std::string> notes;
};

// Every requirer's requirements and every packed distribution's own Requires-Dist (for no
// extra, and for each extra another requirement asks of it) against the packed distributions;
// and each requirer's and packed distribution's Requires-Python against the interpreter's
// python_full_version.
DependencyFindings check_dependencies(std::span<const Requirer> requirers, std::span<const DistributionMetadata> packed,
                                      const MarkerEnvironment& environment);

}  // namespace kovra::python
