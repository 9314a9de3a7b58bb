// The build's bill of materials (CycloneDX 1.6 JSON): made once the inputs are planned, stored
// in every program as a resource the launcher never reads, and written beside it for --sbom.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command/options.h"
#include "launcher/package_file.h"
#include "output/launcher_image.h"
#include "plan/build_plan.h"
#include "platform/failure.h"

namespace kovra::pack {

// The program, its interpreter with the native libraries beside it, each distribution in
// site-packages (with the SHA-256 of the wheel it came from) and the application's own files,
// with who depends on whom. Refuses a --sbom file that is an input or the output, and a
// SOURCE_DATE_EPOCH that is no whole number.
Outcome<std::string> make_bill_of_materials(const BuildPlan& plan, const BuildOptions& options);

// Among the resources the launcher copy will be written with; a copy without resources (a
// stand-in that is no PE image) carries none.
void store_bill_of_materials(LauncherImage& launcher, std::string_view document);

// The --sbom file, its folder made; written through a temporary file beside it.
Outcome<void> write_bill_of_materials(const std::filesystem::path& path, std::string_view document);

}  // namespace kovra::pack
