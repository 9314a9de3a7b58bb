// Zip archives as packer inputs: the archive read once, its members handed out as entries
// whose bytes are decompressed when they are compressed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "python-inputs/planned_entry.h"
#include "zip/zip_reader.h"

namespace kovra::pack {

struct ZipInput {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::vector<zip::ZipMember> members;
};

// Reads the whole archive and its directory; what: "wheel", "python zip" for messages.
Outcome<std::shared_ptr<const ZipInput>> open_zip_input(const std::filesystem::path& path, std::string_view what);

// An entry at package_path holding the member's bytes.
PlannedEntry zip_member_entry(const std::shared_ptr<const ZipInput>& archive, const zip::ZipMember& member,
                              std::string package_path);

}  // namespace kovra::pack
