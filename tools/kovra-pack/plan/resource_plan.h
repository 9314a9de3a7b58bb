// The resources in a build's first phase: the version block, made and checked from the options.
#pragma once

#include <optional>

#include "command/options.h"
#include "package-writer/package_writer.h"
#include "platform/failure.h"

namespace kovra::pack {

// What the options ask of the resources, checked before anything is read: the version block
// made from its texts, when any version option is given.
struct ResourcePlan {
  std::optional<writer::Bytes> version_data;
};

// Refuses a version text that is no UTF-8 or holds a control character, as a usage error.
Outcome<ResourcePlan> plan_resources(const BuildOptions& options);

}  // namespace kovra::pack
