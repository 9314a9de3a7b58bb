// The build step that writes the icon, version information and manifest into the launcher copy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"
#include "options.h"
#include "package/program_settings.h"
#include "package-writer/package_writer.h"

namespace kovra::pack {

// Rewrites the copy's resources as the options ask, and puts the program's settings among them.
// Every input is checked and read here, before the output is touched. A launcher whose
// resources cannot be rewritten is copied as it is when no option asks for resources: the
// program then carries no settings, and a note says so.
Outcome<void> write_resources(writer::Bytes& launcher, const BuildOptions& options, const std::filesystem::path& path,
                              const ProgramSettings& settings, std::vector<std::string>& notes);

}  // namespace kovra::pack
