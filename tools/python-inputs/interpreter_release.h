// The packed interpreter's full version ("3.8.1", "3.13.0rc1"), read from the version
// resource of its pythonXY.dll, whose name tells only X.Y.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python-inputs/distribution.h"

namespace kovra::pack {

// The packed interpreter as a build works it out, once: the version and DLL the pythonXY.dll at
// the top of the python folder names, and its full version ("3.8.1") from that DLL's version
// resource, empty where it tells none.
struct PackedInterpreter {
  InterpreterVersion version;
  std::string full_version;
};
Outcome<std::optional<PackedInterpreter>> packed_interpreter(const std::vector<PlannedEntry>& entries);

// Nothing when the DLL has no version resource, or one that does not say `named`'s X.Y.
std::optional<std::string> interpreter_full_version(std::span<const std::uint8_t> dll, const InterpreterVersion& named);

// The release a CPython DLL's four file version numbers name. CPython's third number is
// micro * 1000 + release level * 10 + serial, the level 0xA, 0xB, 0xC or 0xF for alpha, beta,
// release candidate and final; nothing for numbers that are not such, or not of `named`'s X.Y.
std::optional<std::string> cpython_release(const std::array<std::uint16_t, 4>& numbers, const InterpreterVersion& named);

}  // namespace kovra::pack
