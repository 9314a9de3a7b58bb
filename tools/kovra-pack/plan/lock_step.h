// Installing from a pylock.toml lock file: exactly the packages whose markers hold for the
// packed interpreter, each from the wheel of its own that suits the interpreter's tags, its
// hashes checked. Nothing is resolved: the lock has done that.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command/options.h"
#include "python-dist/marker.h"
#include "python-dist/wheel_choice.h"
#include "python-inputs/distribution.h"

namespace kovra::pack {

// The offers are the --wheel folders' wheels; a wheel the lock names by its path is added to
// them. hash gives an offer's "ALGORITHM:HEX". The choice's notes name what was left out.
std::expected<python::WheelChoice, std::string> choose_from_lock(
    const BuildOptions& options, std::vector<python::WheelOffer>& offers, std::vector<std::filesystem::path>& files,
    const InterpreterVersion& interpreter, const python::MarkerEnvironment& environment,
    const std::function<std::expected<std::string, std::string>(std::size_t, std::string_view)>& hash);

}  // namespace kovra::pack
