// kovra-pack build: the launcher copy with the application package appended, written atomically.
#pragma once

#include <cstdint>
#include <filesystem>

#include "command/options.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace kovra::pack {

struct BuildSummary {
  std::size_t entry_count = 0;
  std::uint64_t content_bytes = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t output_bytes = 0;
};

// Everything is checked before the output is touched; a failure leaves no output file and no
// temporary file behind, and an existing output stays as it was.
Outcome<BuildSummary> run_build(const BuildOptions& options, const Console& console);

}  // namespace kovra::pack
