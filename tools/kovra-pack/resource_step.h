// The build step that writes the icon, version information and manifest into the launcher copy.
#pragma once

#include <filesystem>

#include "failure.h"
#include "options.h"
#include "package-writer/package_writer.h"

namespace kovra::pack {

// Rewrites the copy's resources as the options ask; leaves it untouched when they ask nothing.
// Every input is checked and read here, before the output is touched.
Outcome<void> write_resources(writer::Bytes& launcher, const BuildOptions& options, const std::filesystem::path& path);

}  // namespace kovra::pack
