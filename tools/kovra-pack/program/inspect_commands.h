// kovra-pack list, verify, extract and sbom: looking into a finished package.
#pragma once

#include "command/options.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace kovra::pack {

Outcome<void> run_list(const ListOptions& options, const Console& console);
Outcome<void> run_verify(const VerifyOptions& options, const Console& console);
Outcome<void> run_extract(const ExtractOptions& options, const Console& console);
// The bill of materials the program carries, byte for byte.
Outcome<void> run_sbom(const SbomOptions& options, const Console& console);

}  // namespace kovra::pack
