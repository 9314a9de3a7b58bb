// Reading a finished package file for list, verify and extract, with the launcher's own reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/package.h"
#include "package/package_end.h"
#include "package/program_settings.h"
#include "platform/failure.h"

namespace kovra::pack {

struct OpenedPackage {
  LoadedPackage package;  // its cursor at the first entry
  std::uint64_t file_size = 0;
  std::uint64_t payload_offset = 0;
  PackageEnd end;  // where the trailer ends, and the certificate table of a signed program
  ProgramSettings settings;  // from the launcher image's resources; not present without them
  std::optional<std::string> bill_of_materials = {};  // the CycloneDX document it carries
};

// Failures read "FILE: text", the text being the launcher's for the same damage.
Outcome<OpenedPackage> open_package(const std::filesystem::path& path);

// RCDATA of this name, language neutral: the program's bill of materials as one raw DEFLATE
// stream, which the launcher never reads.
inline constexpr std::string_view kBillOfMaterialsResourceName = "KOVRA-SBOM";

// The document a program carries, from the image in front of its package; none without one.
Outcome<std::optional<std::string>> stored_bill_of_materials(std::span<const std::uint8_t> image);

// Whether the file carries a package where the launcher would look for one: a trailer's magic
// at the end, or before the certificate table of a signed program.
bool carries_package(std::span<const std::uint8_t> file);
// The same for a file whose headers are read already (`image` null: no PE image).
bool carries_package(std::span<const std::uint8_t> file, const PeImage* image);

// The file's bytes as the launcher would write them: stored data as they are, compressed
// data inflated, through the launcher's own decoder.
Result<std::vector<std::uint8_t>> decode_entry(const PackageEntry& entry);

}  // namespace kovra::pack
