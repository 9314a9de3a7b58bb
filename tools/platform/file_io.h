// Whole-file reading and writing for the packer's own inputs and outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/failure.h"

namespace kovra::pack {

Outcome<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);
Outcome<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kovra::pack
