// The build step that writes the icon, version information and manifest into the launcher copy.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command/options.h"
#include "output/launcher_image.h"
#include "package/program_settings.h"
#include "plan/resource_plan.h"
#include "platform/failure.h"

namespace kovra::pack {

// The copy's resources as the options ask, in launcher.resources: the icon and manifest files
// are read and checked here, before anything is compressed or written. A launcher whose
// resources cannot be read is refused when an option asks for resources, and else left without.
Outcome<void> prepare_resources(LauncherImage& launcher, const BuildOptions& options, const ResourcePlan& plan);

// The program's settings put among those resources and the resource section written anew; the
// CheckSum is left for the final file. A launcher whose resources cannot be rewritten is copied
// as it is when no option asks for resources: the program then carries no settings, and a note
// says so.
Outcome<void> write_resources(LauncherImage& launcher, const BuildOptions& options, const ProgramSettings& settings,
                              std::vector<std::string>& notes);

}  // namespace kovra::pack
