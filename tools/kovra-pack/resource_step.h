// The build step that writes the icon, version information and manifest into the launcher copy.
#pragma once

#include <filesystem>

#include <optional>

#include "failure.h"
#include "launcher_image.h"
#include "options.h"
#include "package-writer/package_writer.h"

namespace kovra::pack {

// What the options ask of the resources, checked before anything is read: the version block
// made from its texts, when any version option is given.
struct ResourcePlan {
  std::optional<writer::Bytes> version_data;
};

// Refuses a version text that is no UTF-8 or holds a control character, as a usage error.
Outcome<ResourcePlan> plan_resources(const BuildOptions& options);

// Rewrites the copy's resources as the options ask; leaves it untouched when they ask nothing.
// The icon and manifest files are read and checked here, before the output is touched. The
// CheckSum is left for the final file.
Outcome<void> write_resources(LauncherImage& launcher, const BuildOptions& options, const ResourcePlan& plan);

}  // namespace kovra::pack
